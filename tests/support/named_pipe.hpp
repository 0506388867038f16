#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace tallyfern::testing {

// A named pipe made at a path where the code under test expects a file. Opening a pipe for
// reading blocks until a writer comes, so code that opens it blindly would hang the test: when
// the code has not finished after a bounded wait, a helper thread opens the pipe for writing
// (and closes it) to let the reader go on, and finish() then reports that it had to.
class NamedPipe {
  public:
    explicit NamedPipe(std::filesystem::path path) : path_(std::move(path)) {
        std::filesystem::create_directories(path_.parent_path());
        made_ = ::mkfifo(path_.c_str(), 0600) == 0;
        helper_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            std::chrono::milliseconds wait = std::chrono::seconds(20);
            while (!cv_.wait_for(lock, wait, [this] { return done_; })) {
                blocked_ = true;
                const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    ::close(fd);
                }
                wait = std::chrono::milliseconds(100);
            }
        });
    }
    ~NamedPipe() { finish(); }
    NamedPipe(const NamedPipe&) = delete;
    NamedPipe& operator=(const NamedPipe&) = delete;

    bool made() const { return made_; }
    const std::filesystem::path& path() const { return path_; }

    // Ends the helper; true when the code under test blocked on the pipe and had to be let go.
    bool finish() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        if (helper_.joinable()) {
            helper_.join();
        }
        return blocked_;
    }

  private:
    std::filesystem::path path_;
    bool made_ = false;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    bool blocked_ = false;
    std::thread helper_;
};

}  // namespace tallyfern::testing
