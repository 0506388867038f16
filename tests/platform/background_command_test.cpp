#include "platform/background_command.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <fstream>
#include <thread>

#include "support/temp_home.hpp"

namespace tallyfern::platform {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

class BackgroundCommandTest : public ::testing::Test {
  protected:
    // Writes an executable shell script into the temporary folder; its path.
    std::string script(const std::string& name, const std::string& body) {
        const auto path = dir_.path() / name;
        {
            std::ofstream out(path, std::ios::trunc);
            out << "#!/bin/sh\n" << body << "\n";
        }
        ::chmod(path.c_str(), 0755);
        return path.string();
    }
    std::string path(const std::string& name) const { return (dir_.path() / name).string(); }

    // The process id a script wrote into a file.
    pid_t read_pid(const std::string& name) const {
        const std::string text = testing::read_file(dir_.path() / name);
        pid_t pid = 0;
        std::from_chars(text.data(), text.data() + text.size(), pid);
        return pid;
    }

    // Whether the process still runs (gone or a zombie both count as ended).
    static bool running(pid_t pid) {
        const std::string stat = testing::read_file("/proc/" + std::to_string(pid) + "/stat");
        const auto close = stat.rfind(')');
        return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
    }

    TempDir dir_;
};

TEST_F(BackgroundCommandTest, ReportsExitCodesAndSignals) {
    struct Case {
        const char* body;
        int status;
    };
    const Case cases[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"exit 255", 255},
        {"kill -KILL $$", 128 + SIGKILL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto result = run_background_command(ChildProgram{script("exit.sh", c.body), {}, {}}, 5s);
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_EQ(result->status, c.status);
        EXPECT_EQ(result->standard_output, "");
        EXPECT_EQ(result->standard_error, "");
    }
}

TEST_F(BackgroundCommandTest, PassesArgumentsLiterallyWithEmptyInputAndExtraEnvironment) {
    const std::string program = script("args.sh",
                                       "printf '%s|' \"$@\"\n"
                                       "printf '%s' \"$TALLYFERN_RUNNER_FLAG\" >&2\n"
                                       "cat");
    ChildProgram command{program,
                         {"usage", "two words", "$(touch " + path("injected") + ")", "; exit 9"},
                         {{"TALLYFERN_RUNNER_FLAG", "true"}}};
    // cat would wait forever on an inherited terminal or pipe; the null device ends it at once.
    auto result = run_background_command(command, 5s);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(result->status, 0);
    EXPECT_EQ(result->standard_output,
              "usage|two words|$(touch " + path("injected") + ")|; exit 9|");
    EXPECT_EQ(result->standard_error, "true");
    EXPECT_FALSE(std::filesystem::exists(path("injected")));
}

TEST_F(BackgroundCommandTest, DrainsMegabytesOnStandardErrorWithoutBlocking) {
    const std::string program = script("loud.sh",
                                       "head -c 6000000 /dev/zero | tr '\\000' e >&2\n"
                                       "printf small\n"
                                       "exit 4");
    auto result = run_background_command(ChildProgram{program, {}, {}}, 20s);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(result->status, 4);
    EXPECT_EQ(result->standard_output, "small");
    ASSERT_EQ(result->standard_error.size(), 6000000u);
    EXPECT_EQ(result->standard_error.find_first_not_of('e'), std::string::npos);
}

TEST_F(BackgroundCommandTest, KillsTheWholeGroupAtTheLimit) {
    const std::string program =
        script("sleeper.sh",
               "sleep 30 &\necho $! > " + path("grandchild.pid") + "\nprintf started\nsleep 30");
    const auto start = std::chrono::steady_clock::now();
    auto result = run_background_command(ChildProgram{program, {}, {}}, 300ms);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, IoErrorKind::TimedOut);
    EXPECT_EQ(result.error().message, "background command timed out");
    EXPECT_GE(elapsed, 300ms);
    EXPECT_LT(elapsed, 10s);  // far below the sleeper's 30 s

    const pid_t grandchild = read_pid("grandchild.pid");
    ASSERT_GT(grandchild, 0);
    for (int i = 0; i < 200 && running(grandchild); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(running(grandchild));
}

TEST_F(BackgroundCommandTest, GrandchildHoldingThePipesDoesNotHangTheCall) {
    const std::string program =
        script("daemon.sh", "sleep 30 &\necho $! > " + path("grandchild.pid") +
                                "\nprintf done\nprintf warn >&2\nexit 0");
    const auto start = std::chrono::steady_clock::now();
    auto result =
        run_background_command(SystemProcessRunner(), ChildProgram{program, {}, {}}, 20s, 100ms);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const pid_t grandchild = read_pid("grandchild.pid");
    if (grandchild > 0) {
        ::kill(grandchild, SIGKILL);
    }
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(result->status, 0);
    EXPECT_EQ(result->standard_output, "done");
    EXPECT_EQ(result->standard_error, "warn");
    EXPECT_LT(elapsed, 10s);
}

TEST_F(BackgroundCommandTest, RefusesAnUnrepresentableLimitBeforeStarting) {
    const std::string program = script("marker.sh", "touch " + path("started"));
    auto result =
        run_background_command(ChildProgram{program, {}, {}}, std::chrono::nanoseconds::max());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, IoErrorKind::InvalidInput);
    EXPECT_EQ(result.error().message, "child timeout is too large");
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(std::filesystem::exists(path("started")));
}

TEST_F(BackgroundCommandTest, ReturnsStartFailures) {
    const std::string plain = path("plain.txt");
    std::ofstream(plain) << "echo not executable\n";
    struct Case {
        std::string program;
        IoErrorKind kind;
    };
    const Case cases[] = {
        {path("missing"), IoErrorKind::NotFound},
        {plain, IoErrorKind::PermissionDenied},
        {"sh", IoErrorKind::InvalidInput},  // only absolute paths, no search of PATH
        {"", IoErrorKind::InvalidInput},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        auto result = run_background_command(ChildProgram{c.program, {"-c", "exit 0"}, {}}, 5s);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, c.kind) << result.error().message;
        EXPECT_FALSE(result.error().message.empty());
    }
}

TEST_F(BackgroundCommandTest, RefusesNulBytesAndBadNamesBeforeStarting) {
    const std::string program = script("started.sh", "touch " + path("started"));
    using Environment = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* name;
        ChildProgram command;
    };
    const std::string nul("a\0b", 3);
    const Case cases[] = {
        {"program", ChildProgram{program + std::string(1, '\0') + "x", {}, {}}},
        {"argument", ChildProgram{program, {"ok", nul}, {}}},
        {"variable name", ChildProgram{program, {}, Environment{{nul, "v"}}}},
        {"variable value", ChildProgram{program, {}, Environment{{"NAME", nul}}}},
        {"empty variable name", ChildProgram{program, {}, Environment{{"", "v"}}}},
        {"= in a variable name", ChildProgram{program, {}, Environment{{"A=B", "v"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = run_background_command(c.command, 5s);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, IoErrorKind::InvalidInput);
    }
    EXPECT_FALSE(std::filesystem::exists(path("started")));
    ASSERT_TRUE(run_background_command(ChildProgram{program, {}, {}}, 5s));
    EXPECT_TRUE(std::filesystem::exists(path("started"))) << "the same command runs when clean";
}

TEST_F(BackgroundCommandTest, ChildGetsOnlyTheStandardStreamsAndDefaultSignals) {
    // This process holds a descriptor without close-on-exec, ignores one signal and blocks
    // another: none of it may reach the child.
    const int stray = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 3);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction saved_action {};
    ASSERT_EQ(::sigaction(SIGUSR1, &ignore, &saved_action), 0);
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR2);
    sigset_t saved_mask;
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &saved_mask), 0);

    // ls runs as the shell's child and lists the shell's descriptors; the masks are read by
    // the shell itself (builtins only), since it blocks signals while it waits for a child.
    auto result = run_background_command(
        ChildProgram{"/bin/sh",
                     {"-c",
                      "ls /proc/$$/fd; while read -r line; do case $line in Sig*) echo \"$line\";; "
                      "esac; done </proc/$$/status"},
                     {}},
        5s);

    ::pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
    ::sigaction(SIGUSR1, &saved_action, nullptr);
    ::close(stray);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(result->standard_error, "");
    const std::string& out = result->standard_output;
    EXPECT_TRUE(out.starts_with("0\n1\n2\nSig")) << out;
    const auto mask = [&](const std::string& name) {
        const auto at = out.find(name + ":");
        EXPECT_NE(at, std::string::npos) << name;
        if (at == std::string::npos) {
            return ~0ull;
        }
        return std::stoull(out.substr(out.find_first_not_of(" \t", at + name.size() + 1), 16),
                           nullptr, 16);
    };
    // Signal n is bit n - 1 of each mask. The C library keeps its own signals (from 32 up to
    // the first real-time signal) ignored across posix_spawn; no program can set those.
    unsigned long long internal = 0;
    for (int sig = 32; sig < SIGRTMIN; ++sig) {
        internal |= 1ull << (sig - 1);
    }
    EXPECT_EQ(mask("SigBlk"), 0u) << out;
    EXPECT_EQ(mask("SigIgn") & ~internal, 0u) << out;
}

// Faults that a real child cannot produce: missing pipes and a reader that fails outright.
class ScriptedOutput final : public ChildOutput {
  public:
    explicit ScriptedOutput(bool throws) : throws_(throws) {}
    std::expected<std::string, IoError> read_to_end() override {
        if (throws_) {
            throw std::runtime_error("reader broke");
        }
        return std::string("bytes");
    }
    void cancel() override {}

  private:
    bool throws_;
};

class ScriptedChild final : public ChildProcess {
  public:
    ScriptedChild(std::shared_ptr<ChildOutput> out, std::shared_ptr<ChildOutput> err)
        : out_(std::move(out)), err_(std::move(err)) {}
    std::shared_ptr<ChildOutput> take_stdout() override { return std::move(out_); }
    std::shared_ptr<ChildOutput> take_stderr() override { return std::move(err_); }
    std::expected<std::optional<int>, IoError> try_wait() override { return std::optional<int>(0); }
    std::expected<void, IoError> kill() override { return {}; }
    std::expected<int, IoError> wait() override { return 0; }

  private:
    std::shared_ptr<ChildOutput> out_;
    std::shared_ptr<ChildOutput> err_;
};

class ScriptedRunner final : public ProcessRunner {
  public:
    ScriptedRunner(bool has_out, bool has_err, bool out_throws)
        : has_out_(has_out), has_err_(has_err), out_throws_(out_throws) {}
    std::expected<std::unique_ptr<ChildProcess>, IoError> spawn(
        const ChildProgram&) const override {
        return std::make_unique<ScriptedChild>(
            has_out_ ? std::make_shared<ScriptedOutput>(out_throws_) : nullptr,
            has_err_ ? std::make_shared<ScriptedOutput>(false) : nullptr);
    }

  private:
    bool has_out_, has_err_, out_throws_;
};

TEST(BackgroundCommandFaults, ReportsFixedTexts) {
    struct Case {
        ScriptedRunner runner;
        const char* message;
    };
    const Case cases[] = {
        {ScriptedRunner(false, true, false), "child stdout was not captured"},
        {ScriptedRunner(true, false, false), "child stderr was not captured"},
        {ScriptedRunner(true, true, true), "background output reader panicked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto result = run_background_command(c.runner, ChildProgram{"/bin/true", {}, {}}, 1s);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, IoErrorKind::Other);
        EXPECT_EQ(result.error().message, c.message);
    }
    auto ok = run_background_command(ScriptedRunner(true, true, false),
                                     ChildProgram{"/bin/true", {}, {}}, 1s);
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->standard_output, "bytes");
}

TEST(BackgroundCommandFaults, BaseRunnerSaysUnsupported) {
    auto result = run_background_command(ProcessRunner(), ChildProgram{"/bin/true", {}, {}}, 1s);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, IoErrorKind::Unsupported);
}

}  // namespace
}  // namespace tallyfern::platform
