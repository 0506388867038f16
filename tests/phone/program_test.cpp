#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "fake_servers/fake_server.hpp"
#include "support/temp_home.hpp"

extern char** environ;

namespace tallyfern::testing {
namespace {

namespace fs = std::filesystem;

struct Finished {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs the program with the test's environment minus the display, Wayland and session-bus
// variables, PATH pointing at `path`; output captured through files.
Finished run_program(const std::vector<std::string>& args, const fs::path& path,
                     const fs::path& scratch, std::atomic<pid_t>* started = nullptr) {
    std::vector<std::string> env_text;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "DBUS_SESSION_BUS_ADDRESS" ||
            name == "PATH") {
            continue;
        }
        env_text.push_back(text);
    }
    env_text.push_back("PATH=" + path.string());
    std::vector<char*> envp;
    for (auto& text : env_text) {
        envp.push_back(text.data());
    }
    envp.push_back(nullptr);

    std::vector<std::string> argv_text{GAUGEWAY_PROGRAM};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& text : argv_text) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);

    const fs::path out = scratch / "stdout";
    const fs::path err = scratch / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    Finished finished;
    if (spawned != 0) {
        ADD_FAILURE() << "could not start " << argv[0];
        return finished;
    }
    if (started != nullptr) {
        started->store(pid);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    finished.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    finished.out = read_file(out);
    finished.err = read_file(err);
    return finished;
}

class ProgramOnceTest : public ::testing::Test {
  protected:
    NoProxyEnvironment no_proxy_;
    TempHome home_;
    TempDir bin_;
    TempDir scratch_;
};

TEST_F(ProgramOnceTest, WithoutATokenItExitsTwoWithNoDisplayOrSessionBus) {
    const Finished finished = run_program({"--once"}, bin_.path(), scratch_.path());
    EXPECT_EQ(finished.code, 2);
    EXPECT_EQ(finished.err, "Missing --token\n");
    EXPECT_EQ(finished.out, "");
}

TEST_F(ProgramOnceTest, AFullPassAgainstTheSyncServerExitsZero) {
    FakeServer server(FakeServer::Transport::Plain);
    server.reply("POST", "/api/readings", Reply{});
    const Finished finished =
        run_program({"--token", "device-token", "--once", "--server", server.base_url() + "/"},
                    bin_.path(), scratch_.path());
    EXPECT_EQ(finished.code, 0) << finished.err;
    EXPECT_EQ(finished.out, "Synced 0 provider(s) to " + server.base_url() + "/\n");
    // The pass left nothing in the home: no log, no database, no status file.
    EXPECT_FALSE(fs::exists(home_.state_home() / "Tallyfern"));
    EXPECT_FALSE(fs::exists(home_.data_home() / "dev.tallyfern.gaugeway"));
}

TEST_F(ProgramOnceTest, AProviderWithCredentialsIsUploadedAndTheTokenLeavesTheProcessList) {
    // An Antigravity tool on PATH gives the pass one reading.
    const fs::path agy = bin_.path() / "agy";
    std::ofstream(agy)
        << "#!/bin/sh\n"
           "echo '{\"status\":\"SUCCESS\",\"command\":{\"name\":\"usage\",\"data\":"
           "{\"groups\":[{\"buckets\":[{\"id\":\"gemini-5h\",\"remaining_fraction\":0.5,"
           "\"window\":\"5h\"}]}]}}}'\n";
    ::chmod(agy.c_str(), 0755);

    std::atomic<pid_t> pid{0};
    std::string command_line;
    FakeServer server(FakeServer::Transport::Plain);
    Reply reply;
    reply.on_arrival = [&](const CapturedRequest&) {
        command_line = read_file("/proc/" + std::to_string(pid.load()) + "/cmdline");
    };
    server.reply("POST", "/api/readings", reply);
    const Finished finished =
        run_program({"--once", "--server", server.base_url(), "--token", "device-token"},
                    bin_.path(), scratch_.path(), &pid);
    EXPECT_EQ(finished.code, 0) << finished.err;
    EXPECT_EQ(finished.out, "Synced 1 provider(s) to " + server.base_url() + "\n");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer device-token");
    EXPECT_EQ(
        requests[0].body,
        R"({"provider":"antigravity","plan":null,"bars":[{"label":"Session","used":50.0,"resets":null}]})");
    EXPECT_NE(command_line.find("--once"), std::string::npos);
    EXPECT_EQ(command_line.find("device-token"), std::string::npos);
}

}  // namespace
}  // namespace tallyfern::testing
