#pragma once

// A child process started by a test, with its standard output on a pipe; ended by its pid.

#include <string>
#include <vector>

namespace tallyfern::testing {

class ChildProcess {
  public:
    // Starts `argv[0]` with `argv` and the environment with the given variables ("NAME=value")
    // set or replaced.
    explicit ChildProcess(const std::vector<std::string>& argv,
                          const std::vector<std::string>& extra_env = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int pid() const { return pid_; }
    // The next line of its standard output without the line feed; empty at end of output.
    std::string read_line();
    // Waits for it to end; its exit code, or 128 + signal.
    int wait();
    // Whether it still runs (it has not been waited for and has not ended).
    bool running();
    // Sends SIGTERM and waits.
    int terminate();

  private:
    int pid_ = -1;
    int out_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    std::string buffer_;
};

// The path of a program on PATH, or empty.
std::string find_on_path(const std::string& name);

}  // namespace tallyfern::testing
