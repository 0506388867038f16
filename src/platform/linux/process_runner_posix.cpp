#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/process_runner.hpp"
#include "platform/unique_fd.hpp"

extern char** environ;

namespace tallyfern::platform {
namespace {

IoErrorKind kind_of_errno(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return IoErrorKind::NotFound;
        case EACCES:
        case EPERM:
            return IoErrorKind::PermissionDenied;
        case EINVAL:
        case E2BIG:
        case ENOEXEC:
            return IoErrorKind::InvalidInput;
        default:
            return IoErrorKind::Other;
    }
}

IoError errno_error(int error) {
    const char* text = strerrordesc_np(error);
    std::string message = text != nullptr ? text : "Unknown error";
    message += " (os error ";
    message += std::to_string(error);
    message += ')';
    return IoError{kind_of_errno(error), std::move(message)};
}

using Fd = UniqueFd;

int exit_code_of(int wait_status) {
    if (WIFEXITED(wait_status)) {
        return WEXITSTATUS(wait_status);
    }
    if (WIFSIGNALED(wait_status)) {
        return 128 + WTERMSIG(wait_status);
    }
    return -1;
}

class PipeOutput final : public ChildOutput {
  public:
    PipeOutput(Fd pipe, Fd cancel) : pipe_(std::move(pipe)), cancel_(std::move(cancel)) {}

    std::expected<std::string, IoError> read_to_end() override {
        std::string buffer;
        char chunk[64 * 1024];
        while (pipe_) {
            pollfd fds[2] = {{pipe_.get(), POLLIN, 0}, {cancel_.get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                const int error = errno;
                pipe_.reset();
                return std::unexpected(errno_error(error));
            }
            if ((fds[1].revents & POLLIN) != 0) {
                drain_waiting(buffer);
                break;
            }
            if (fds[0].revents == 0) {
                continue;
            }
            const ssize_t got = ::read(pipe_.get(), chunk, sizeof chunk);
            if (got > 0) {
                buffer.append(chunk, static_cast<std::size_t>(got));
            } else if (got == 0) {
                break;
            } else if (errno != EINTR && errno != EAGAIN) {
                const int error = errno;
                pipe_.reset();
                return std::unexpected(errno_error(error));
            }
        }
        pipe_.reset();
        return buffer;
    }

    void cancel() override {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(cancel_.get(), &one, sizeof one);
    }

  private:
    // Takes what is in the pipe right now, without waiting for more.
    void drain_waiting(std::string& buffer) {
        int waiting = 0;
        if (::ioctl(pipe_.get(), FIONREAD, &waiting) != 0 || waiting <= 0) {
            return;
        }
        const std::size_t start = buffer.size();
        buffer.resize(start + static_cast<std::size_t>(waiting));
        std::size_t filled = 0;
        while (filled < static_cast<std::size_t>(waiting)) {
            const ssize_t got = ::read(pipe_.get(), buffer.data() + start + filled,
                                       static_cast<std::size_t>(waiting) - filled);
            if (got > 0) {
                filled += static_cast<std::size_t>(got);
            } else if (got < 0 && errno == EINTR) {
                continue;
            } else {
                break;
            }
        }
        buffer.resize(start + filled);
    }

    Fd pipe_;
    // An eventfd; readable once cancel() was called.
    Fd cancel_;
};

class PosixChild final : public ChildProcess {
  public:
    PosixChild(pid_t pid, std::shared_ptr<ChildOutput> out, std::shared_ptr<ChildOutput> err)
        : pid_(pid), out_(std::move(out)), err_(std::move(err)) {}

    ~PosixChild() override {
        if (!reaped_) {
            ::kill(-pid_, SIGKILL);
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }

    std::shared_ptr<ChildOutput> take_stdout() override { return std::exchange(out_, nullptr); }
    std::shared_ptr<ChildOutput> take_stderr() override { return std::exchange(err_, nullptr); }

    std::expected<std::optional<int>, IoError> try_wait() override {
        if (reaped_) {
            return exit_code_;
        }
        int status = 0;
        pid_t got;
        do {
            got = ::waitpid(pid_, &status, WNOHANG);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            return std::unexpected(errno_error(errno));
        }
        if (got == 0) {
            return std::optional<int>();
        }
        reaped_ = true;
        exit_code_ = exit_code_of(status);
        return exit_code_;
    }

    std::expected<void, IoError> kill() override {
        if (reaped_) {
            return {};
        }
        if (::kill(-pid_, SIGKILL) != 0) {
            return std::unexpected(errno_error(errno));
        }
        return {};
    }

    std::expected<int, IoError> wait() override {
        if (reaped_) {
            return exit_code_;
        }
        int status = 0;
        pid_t got;
        do {
            got = ::waitpid(pid_, &status, 0);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            return std::unexpected(errno_error(errno));
        }
        reaped_ = true;
        exit_code_ = exit_code_of(status);
        return exit_code_;
    }

  private:
    pid_t pid_;
    bool reaped_ = false;
    int exit_code_ = 0;
    std::shared_ptr<ChildOutput> out_;
    std::shared_ptr<ChildOutput> err_;
};

bool has_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

std::expected<std::shared_ptr<ChildOutput>, IoError> make_output(Fd read_end) {
    Fd cancel(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!cancel) {
        return std::unexpected(errno_error(errno));
    }
    return std::make_shared<PipeOutput>(std::move(read_end), std::move(cancel));
}

// posix_spawn's attribute and file-action objects, released on every path.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    bool have_actions = false;
    bool have_attributes = false;
    ~SpawnSetup() {
        if (have_actions) {
            posix_spawn_file_actions_destroy(&actions);
        }
        if (have_attributes) {
            posix_spawnattr_destroy(&attributes);
        }
    }
};

// Where a child's output goes and whom it belongs to.
struct SpawnPlan {
    // Standard output and standard error: these descriptors, or the null device when negative.
    int out = -1;
    int err = -1;
    // A session of its own (a program that may outlive us), else a process group of its own.
    bool own_session = false;
};

// The one posix_spawn set-up of every child: standard input from the null device, the output
// streams as planned, no other inherited handle, the signal mask and dispositions reset, and a
// process group or session of its own.
std::expected<pid_t, IoError> start_process(const ChildProgram& command, char* const* envp,
                                            const SpawnPlan& plan) {
    if (command.program.empty() || command.program.front() != '/') {
        return std::unexpected(
            IoError{IoErrorKind::InvalidInput, "the program must be given as an absolute path"});
    }
    bool bad_text = has_nul(command.program);
    for (const auto& argument : command.arguments) {
        bad_text = bad_text || has_nul(argument);
    }
    for (const auto& [name, value] : command.environment) {
        bad_text = bad_text || has_nul(name) || has_nul(value) || name.empty() ||
                   name.find('=') != std::string::npos;
    }
    if (bad_text) {
        return std::unexpected(
            IoError{IoErrorKind::InvalidInput, "a command text holds a NUL byte or a bad name"});
    }

    std::vector<char*> argv;
    argv.reserve(command.arguments.size() + 2);
    argv.push_back(const_cast<char*>(command.program.c_str()));
    for (const auto& argument : command.arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    std::vector<std::string> overrides;
    overrides.reserve(command.environment.size());
    for (const auto& [name, value] : command.environment) {
        overrides.push_back(name + "=" + value);
    }
    std::vector<char*> env;
    for (char* const* entry = envp; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& [override_name, value] : command.environment) {
            replaced = replaced || override_name == name;
        }
        if (!replaced) {
            env.push_back(*entry);
        }
    }
    for (auto& entry : overrides) {
        env.push_back(entry.data());
    }
    env.push_back(nullptr);

    SpawnSetup setup;
    if (int rc = posix_spawn_file_actions_init(&setup.actions); rc != 0) {
        return std::unexpected(errno_error(rc));
    }
    setup.have_actions = true;
    if (int rc = posix_spawnattr_init(&setup.attributes); rc != 0) {
        return std::unexpected(errno_error(rc));
    }
    setup.have_attributes = true;

    const auto route = [&](int from, int to) {
        return from >= 0
                   ? posix_spawn_file_actions_adddup2(&setup.actions, from, to)
                   : posix_spawn_file_actions_addopen(&setup.actions, to, "/dev/null", O_WRONLY, 0);
    };
    int rc = posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    if (rc == 0) {
        rc = route(plan.out, 1);
    }
    if (rc == 0) {
        rc = route(plan.err, 2);
    }
    if (rc == 0) {
        // Nothing of ours beyond the three standard streams reaches the child.
        rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    }
    sigset_t no_signals;
    sigset_t all_signals;
    sigemptyset(&no_signals);
    sigfillset(&all_signals);
    if (rc == 0) {
        rc = posix_spawnattr_setsigmask(&setup.attributes, &no_signals);
    }
    if (rc == 0) {
        rc = posix_spawnattr_setsigdefault(&setup.attributes, &all_signals);
    }
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (plan.own_session) {
        // The program outlives us and ignores our terminal.
        flags |= POSIX_SPAWN_SETSID;
    } else if (rc == 0) {
        rc = posix_spawnattr_setpgroup(&setup.attributes, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    if (rc == 0) {
        rc = posix_spawnattr_setflags(&setup.attributes, flags);
    }
    if (rc != 0) {
        return std::unexpected(errno_error(rc));
    }

    pid_t pid = 0;
    rc = posix_spawn(&pid, command.program.c_str(), &setup.actions, &setup.attributes, argv.data(),
                     env.data());
    if (rc != 0) {
        return std::unexpected(errno_error(rc));
    }
    return pid;
}

// The exit code of the child if it has ended (reaping it), else nothing.
std::optional<int> reap_if_ended(pid_t pid) {
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(pid, &status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got == pid) {
        return exit_code_of(status);
    }
    // Not ours any more (or never was): nothing is left to wait for.
    return got < 0 ? std::optional<int>(-1) : std::nullopt;
}

Fd open_pidfd(pid_t pid) {
    return Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

}  // namespace

// Waits for the launched programs that were still running when launch() returned. One thread
// polls their pidfds and an eventfd that wakes it for a new one or for the stop.
class PosixProcessRunner::Reaper {
  public:
    ~Reaper() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake();
        if (thread_.joinable()) {
            thread_.join();
        }
        // Whatever ended before the stop is reaped now; the rest go on running.
        for (const auto& child : children_) {
            (void)reap_if_ended(child.pid);
        }
    }

    void watch(pid_t pid, Fd pidfd) {
        std::lock_guard lock(mutex_);
        if (!wake_) {
            wake_ = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        }
        children_.push_back(Child{pid, std::move(pidfd)});
        if (!thread_.joinable() && wake_) {
            try {
                thread_ = std::thread([this] { run(); });
            } catch (const std::system_error&) {
                // No thread: the children are reaped at the next launch or when the runner ends.
            }
        }
        sweep_without_pidfd();
        wake();
    }

  private:
    struct Child {
        pid_t pid;
        Fd pidfd;  // empty on a kernel without pidfds
    };

    void wake() {
        if (wake_) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
        }
    }

    // Children without a pidfd are reaped whenever the reaper looks.
    void sweep_without_pidfd() {
        std::erase_if(children_, [](const Child& child) {
            return !child.pidfd && reap_if_ended(child.pid).has_value();
        });
    }

    void run() {
        std::vector<pollfd> fds;
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (stopping_) {
                    return;
                }
                std::erase_if(children_, [](const Child& child) {
                    return reap_if_ended(child.pid).has_value();
                });
                fds.assign(1, pollfd{wake_.get(), POLLIN, 0});
                for (const auto& child : children_) {
                    if (child.pidfd) {
                        fds.push_back(pollfd{child.pidfd.get(), POLLIN, 0});
                    }
                }
            }
            if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) {
                return;
            }
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t got = ::read(wake_.get(), &count, sizeof count);
        }
    }

    std::mutex mutex_;
    bool stopping_ = false;
    Fd wake_;
    std::vector<Child> children_;
    std::thread thread_;
};

PosixProcessRunner::PosixProcessRunner() : reaper_(std::make_unique<Reaper>()) {}

PosixProcessRunner::~PosixProcessRunner() = default;

std::expected<std::unique_ptr<ChildProcess>, IoError> PosixProcessRunner::spawn(
    const ChildProgram& command) const {
    int out_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        return std::unexpected(errno_error(errno));
    }
    Fd out_read(out_pipe[0]);
    Fd out_write(out_pipe[1]);
    int err_pipe[2];
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        return std::unexpected(errno_error(errno));
    }
    Fd err_read(err_pipe[0]);
    Fd err_write(err_pipe[1]);

    const auto pid = start_process(command, environ, SpawnPlan{out_write.get(), err_write.get()});
    if (!pid) {
        return std::unexpected(pid.error());
    }
    out_write.reset();
    err_write.reset();

    auto out = make_output(std::move(out_read));
    auto err = out ? make_output(std::move(err_read))
                   : std::expected<std::shared_ptr<ChildOutput>, IoError>(nullptr);
    auto child = std::make_unique<PosixChild>(*pid, out ? *out : nullptr, err ? *err : nullptr);
    if (!out) {
        return std::unexpected(out.error());
    }
    if (!err) {
        return std::unexpected(err.error());
    }
    return child;
}

std::expected<void, IoError> PosixProcessRunner::launch(const ChildProgram& command,
                                                        std::chrono::milliseconds watch) const {
    const auto pid = start_process(command, environ, SpawnPlan{-1, -1, true});
    if (!pid) {
        return std::unexpected(pid.error());
    }
    Fd pidfd = open_pidfd(*pid);
    if (pidfd) {
        pollfd ended{pidfd.get(), POLLIN, 0};
        const auto until = std::chrono::steady_clock::now() + watch;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            const int rc =
                ::poll(&ended, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
            if (rc >= 0 || errno != EINTR) {
                break;
            }
        }
    }
    if (const auto code = reap_if_ended(*pid)) {
        if (*code == 0) {
            return {};
        }
        return std::unexpected(IoError{
            IoErrorKind::Other, command.program + " exited with status " + std::to_string(*code)});
    }
    reaper_->watch(*pid, std::move(pidfd));
    return {};
}

}  // namespace tallyfern::platform
