// Launching programs that hand work to the desktop: the early failure, the program left running,
// and the reaper that waits for it.

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/process_runner.hpp"
#include "support/temp_home.hpp"

namespace tallyfern::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::size_t thread_count() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

// A process that is gone, not a zombie: reaped by somebody.
bool reaped(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

class LaunchTest : public ::testing::Test {
  protected:
    std::string script(const std::string& name, const std::string& body) {
        const auto path = dir_.path() / name;
        std::ofstream(path, std::ios::trunc) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
        return path.string();
    }

    // A program that writes its pid into one FIFO and then waits for a line on another: it is
    // still running when launch() returns, and ends when release() is called.
    std::string waiting_program() {
        ::mkfifo(fifo("pid").c_str(), 0600);
        ::mkfifo(fifo("go").c_str(), 0600);
        return script("wait.sh",
                      "echo $$ > '" + fifo("pid") + "'\nread line < '" + fifo("go") + "'\nexit 7");
    }
    pid_t started_pid() {
        std::ifstream in(fifo("pid"));
        pid_t pid = 0;
        in >> pid;
        return pid;
    }
    void release() { std::ofstream(fifo("go")) << "go\n"; }

    std::string fifo(const std::string& name) const { return (dir_.path() / name).string(); }

    testing::TempDir dir_;
};

TEST_F(LaunchTest, AnEarlyExitIsAFailureUnlessItSucceeded) {
    const PosixProcessRunner runner;
    EXPECT_TRUE(runner.launch(ChildProgram{script("ok.sh", "exit 0"), {}, {}}, 10s));
    const std::string gives_up = script("gives_up.sh", "echo 'no method available' \"$1\"\nexit 3");
    const auto failed = runner.launch(ChildProgram{gives_up, {"/tmp"}, {}}, 10s);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, gives_up + " exited with status 3");
    const std::string relative = "relative/opener";
    EXPECT_EQ(runner.launch(ChildProgram{relative, {}, {}}).error().kind,
              IoErrorKind::InvalidInput);
    EXPECT_EQ(runner.launch(ChildProgram{(dir_.path() / "missing").string(), {}, {}}).error().kind,
              IoErrorKind::NotFound);
}

TEST_F(LaunchTest, AProgramStillRunningOutlivesTheRunnerWhoseReaperIsJoined) {
    const std::string program = waiting_program();
    const std::size_t before = thread_count();
    pid_t pid = 0;
    {
        const PosixProcessRunner runner;
        ASSERT_TRUE(runner.launch(ChildProgram{program, {}, {}}, 1ms));
        pid = started_pid();
        ASSERT_GT(pid, 0);
        EXPECT_EQ(thread_count(), before + 1);  // the reaper
    }
    EXPECT_EQ(thread_count(), before);
    EXPECT_EQ(::kill(pid, 0), 0);
    EXPECT_EQ(::getsid(pid), pid);  // a session of its own
    release();
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(WEXITSTATUS(status), 7);
}

TEST_F(LaunchTest, ALaunchedProgramThatEndsLaterLeavesNoZombie) {
    const std::string program = waiting_program();
    std::optional<PosixProcessRunner> runner(std::in_place);
    ASSERT_TRUE(runner->launch(ChildProgram{program, {}, {}}, 1ms));
    const pid_t pid = started_pid();
    ASSERT_GT(pid, 0);
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    ASSERT_GE(pidfd, 0);
    release();
    // The pidfd turns readable once the program has ended, reaped or not.
    pollfd ended{pidfd, POLLIN, 0};
    ASSERT_EQ(::poll(&ended, 1, 30000), 1);
    ::close(pidfd);
    // Reaped by the reaper, or at the latest as the runner ends.
    runner.reset();
    EXPECT_TRUE(reaped(pid));
}

}  // namespace
}  // namespace tallyfern::platform
