#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tallyfern::platform {

enum class IoErrorKind : std::uint8_t {
    NotFound,
    PermissionDenied,
    InvalidInput,
    TimedOut,
    Unsupported,
    Other,
};

// An input/output failure: what kind it is and a message for logs.
struct IoError {
    IoErrorKind kind = IoErrorKind::Other;
    std::string message;

    friend bool operator==(const IoError&, const IoError&) = default;
};

// A child process to start. No shell takes part: `program` must be an absolute path and receives
// `arguments` after its own name, each as one argument.
struct ChildProgram {
    std::string program;
    std::vector<std::string> arguments;
    // Variables given to the child on top of this process's own environment (a name set here
    // replaces the inherited value).
    std::vector<std::pair<std::string, std::string>> environment;
};

// One output stream of a running child. One thread reads it while another may cancel the read.
class ChildOutput {
  public:
    virtual ~ChildOutput() = default;
    // Reads the stream to its end and closes it. After cancel() it returns early with the bytes
    // read so far plus those already waiting in the stream.
    [[nodiscard]] virtual std::expected<std::string, IoError> read_to_end() = 0;
    // Makes a running or later read_to_end() return soon. Callable from any thread.
    virtual void cancel() = 0;
};

// A started child process. Destroying it closes its handles; a child that was never waited for is
// killed with its process group and reaped first.
class ChildProcess {
  public:
    virtual ~ChildProcess() = default;
    // The read ends of the child's standard output and standard error; each can be taken once
    // (nothing afterwards).
    virtual std::shared_ptr<ChildOutput> take_stdout() = 0;
    virtual std::shared_ptr<ChildOutput> take_stderr() = 0;
    // The exit code when the child has ended, nothing while it runs. Does not block. A child
    // ended by a signal reports 128 plus the signal number.
    [[nodiscard]] virtual std::expected<std::optional<int>, IoError> try_wait() = 0;
    // Kills the child and every process of its process group.
    [[nodiscard]] virtual std::expected<void, IoError> kill() = 0;
    // Blocks until the child has ended; its exit code as for try_wait().
    [[nodiscard]] virtual std::expected<int, IoError> wait() = 0;
};

// How long launch() watches a program it started for an early failure.
inline constexpr std::chrono::milliseconds kLaunchWatch{3000};

// Starts child processes. The base class cannot start any and says so.
class ProcessRunner {
  public:
    virtual ~ProcessRunner() = default;
    // Starts the child with standard input from the null device, standard output and standard
    // error on pipes of their own, in a new process group and with no other inherited handles.
    [[nodiscard]] virtual std::expected<std::unique_ptr<ChildProcess>, IoError> spawn(
        const ChildProgram& command) const;
    // Starts a program that hands work to the desktop (a browser, a file manager) in a session of
    // its own, with its standard streams on the null device and no other inherited handles, and
    // leaves it running. An exit with a non-zero status within `watch` is a failure ("<program>
    // exited with status N"); a program still running then counts as started, and the runner
    // reaps it once it ends.
    [[nodiscard]] virtual std::expected<void, IoError> launch(
        const ChildProgram& command, std::chrono::milliseconds watch = kLaunchWatch) const;
};

// posix_spawn with an argument vector, never through a shell. The programs that launch() left
// running are waited for by one reaper thread of the runner's own, started with the first of
// them; destroying the runner stops and joins it (the programs go on running).
class PosixProcessRunner final : public ProcessRunner {
  public:
    PosixProcessRunner();
    ~PosixProcessRunner() override;
    PosixProcessRunner(const PosixProcessRunner&) = delete;
    PosixProcessRunner& operator=(const PosixProcessRunner&) = delete;

    [[nodiscard]] std::expected<std::unique_ptr<ChildProcess>, IoError> spawn(
        const ChildProgram& command) const override;
    [[nodiscard]] std::expected<void, IoError> launch(
        const ChildProgram& command, std::chrono::milliseconds watch = kLaunchWatch) const override;

  private:
    class Reaper;
    std::unique_ptr<Reaper> reaper_;
};

using SystemProcessRunner = PosixProcessRunner;

}  // namespace tallyfern::platform
