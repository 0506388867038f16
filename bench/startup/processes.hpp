#pragma once

// The benchmark's child processes, and readings of a running process tree from /proc.

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace tallyfern::bench {

// A child process, ended by its PID.
struct Child {
    pid_t pid = -1;

    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    Child(Child&& other) noexcept : pid(std::exchange(other.pid, -1)) {}
    Child& operator=(Child&& other) noexcept {
        stop();
        pid = std::exchange(other.pid, -1);
        return *this;
    }
    ~Child() { stop(); }

    bool running() const;
    // SIGTERM, then SIGKILL after two seconds.
    void stop();
};

// Starts a program with the given environment, its output to `output` (or dropped), its fd 3 to
// `fd3` when given.
Child spawn(const std::vector<std::string>& args, const std::vector<std::string>& environment,
            const std::string& output = "/dev/null", int fd3 = -1);

// The process and all its descendants, the process first.
std::vector<pid_t> process_tree(pid_t top);
// The PSS of one process in kB.
double pss_kb(pid_t pid);
// User and system CPU seconds of one process.
double cpu_seconds(pid_t pid);

}  // namespace tallyfern::bench
