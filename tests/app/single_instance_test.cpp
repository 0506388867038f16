#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "app/instance_handover.hpp"
#include "support/child_process.hpp"
#include "support/fakes.hpp"
#include "support/temp_home.hpp"

namespace tallyfern::testing {
namespace {

constexpr uid_t kNobody = 65534;

sockaddr_un address_of(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    return address;
}

// A raw peer: connects, sends `bytes`, optionally waits until the listener closes, then closes.
void send_raw(const std::filesystem::path& socket_path, const std::string& bytes,
              bool wait_for_close) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    const sockaddr_un address = address_of(socket_path);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
    if (wait_for_close) {
        char c;
        while (::read(fd, &c, 1) > 0) {
        }
    }
    ::close(fd);
}

class SingleInstanceTest : public ::testing::Test {
  protected:
    std::filesystem::path socket_path() const { return dir_.path() / "app" / "instance"; }
    static ChildProcess probe(const std::filesystem::path& socket, bool open = false) {
        std::vector<std::string> argv{APP_INSTANCE_PROBE, socket.string()};
        if (open) {
            argv.push_back("--open");
        }
        return ChildProcess(argv);
    }

    TempDir dir_;
};

TEST_F(SingleInstanceTest, SecondStartHandsOverAndEnds) {
    ChildProcess first = probe(socket_path());
    ASSERT_EQ(first.read_line(), "primary");
    struct stat folder {};
    ASSERT_EQ(::stat(socket_path().parent_path().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);

    ChildProcess second = probe(socket_path());
    EXPECT_EQ(second.read_line(), "handed-over");
    EXPECT_EQ(second.wait(), 0);
    EXPECT_EQ(first.read_line(), "revealed");
    EXPECT_EQ(first.wait(), 0);
}

// The pids that wait for a lock, from the kernel's lock table.
std::vector<int> lock_waiters() {
    std::ifstream in("/proc/locks");
    std::vector<int> pids;
    std::string line;
    while (std::getline(in, line)) {
        const auto arrow = line.find("-> ");
        if (arrow == std::string::npos) {
            continue;
        }
        std::istringstream fields(line.substr(arrow + 3));
        std::string kind, mode, access;
        int pid = 0;
        if (fields >> kind >> mode >> access >> pid) {
            pids.push_back(pid);
        }
    }
    return pids;
}

TEST_F(SingleInstanceTest, AStartWaitsWhileAnotherIsAboutToListen) {
    const auto fifo = dir_.path() / "hold";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ChildProcess first({APP_INSTANCE_PROBE, socket_path().string(), "--stay",
                        "--hold-before-listen", fifo.string()});
    // The first start has won the claim and does not listen yet.
    ASSERT_EQ(first.read_line(), "holding");
    ChildProcess second = probe(socket_path());
    // The second start waits for the first one's decision instead of finding no listener.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool waits = false;
    while (!waits && second.running() && std::chrono::steady_clock::now() < deadline) {
        const auto pids = lock_waiters();
        waits = std::find(pids.begin(), pids.end(), second.pid()) != pids.end();
        std::this_thread::yield();
    }
    EXPECT_TRUE(waits) << "the second start did not wait for the first";
    {
        std::ofstream release(fifo);
        release << 'x';
    }
    EXPECT_EQ(first.read_line(), "primary");
    EXPECT_EQ(second.read_line(), "handed-over");
    EXPECT_EQ(first.read_line(), "revealed");
    EXPECT_TRUE(first.running());
}

TEST_F(SingleInstanceTest, OfManySimultaneousStartsExactlyOneRuns) {
    constexpr int kStarts = 8;
    std::vector<std::unique_ptr<ChildProcess>> starts;
    for (int i = 0; i < kStarts; ++i) {
        starts.push_back(std::make_unique<ChildProcess>(
            std::vector<std::string>{APP_INSTANCE_PROBE, socket_path().string(), "--stay"}));
    }
    int primaries = 0;
    int handed_over = 0;
    for (auto& start : starts) {
        const std::string line = start->read_line();
        primaries += line == "primary" ? 1 : 0;
        handed_over += line == "handed-over" ? 1 : 0;
    }
    EXPECT_EQ(primaries, 1);
    EXPECT_EQ(handed_over, kStarts - 1);
}

TEST_F(SingleInstanceTest, StaleSocketNobodyAnswersIsReplaced) {
    std::filesystem::create_directories(socket_path().parent_path());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = address_of(socket_path());
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);  // the socket file stays, nobody listens
    ASSERT_TRUE(std::filesystem::is_socket(socket_path()));

    ChildProcess first = probe(socket_path());
    ASSERT_EQ(first.read_line(), "primary");
    ChildProcess second = probe(socket_path());
    EXPECT_EQ(second.read_line(), "handed-over");
    EXPECT_EQ(first.read_line(), "revealed");
}

TEST_F(SingleInstanceTest, OversizedAndMalformedHandoversAreDropped) {
    ChildProcess first = probe(socket_path());
    ASSERT_EQ(first.read_line(), "primary");
    // Beyond the cap: the listener hangs up without reading the rest.
    send_raw(socket_path(), std::string(app::kHandoverReadCap * 4, 'x'), true);
    send_raw(socket_path(), "hello\n", false);
    send_raw(socket_path(), std::string(app::kHandoverMessage) + "again", false);
    // The message split over two writes still counts.
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un address = address_of(socket_path());
        ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        ASSERT_EQ(::write(fd, "rev", 3), 3);
        ASSERT_EQ(::write(fd, "eal\n", 4), 4);
        EXPECT_EQ(first.read_line(), "revealed");
        ::close(fd);
    }
    EXPECT_EQ(first.wait(), 0);
}

TEST_F(SingleInstanceTest, PeerOfAnotherUserIsRefusedUnread) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to start a peer as another user";
    }
    // A test-only socket open to every user, in folders every user may enter.
    std::filesystem::permissions(dir_.path(), std::filesystem::perms(0755));
    std::filesystem::create_directories(socket_path().parent_path());
    std::filesystem::permissions(socket_path().parent_path(), std::filesystem::perms(0755));
    ChildProcess first = probe(socket_path(), true);
    ASSERT_EQ(first.read_line(), "primary");

    const sockaddr_un address = address_of(socket_path());
    const std::string message(app::kHandoverMessage);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
            ::_exit(2);
        }
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            ::_exit(3);
        }
        // The listener may hang up before the write: no SIGPIPE.
        (void)!::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
        char c;
        while (::read(fd, &c, 1) > 0) {
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(first.read_line(), "refused 65534");

    // The same user's hand-over still reaches it.
    ChildProcess second = probe(socket_path());
    EXPECT_EQ(second.read_line(), "handed-over");
    EXPECT_EQ(first.read_line(), "revealed");
}

TEST_F(SingleInstanceTest, ListenerOfAnotherUserIsNotHandedOver) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to listen as another user";
    }
    std::filesystem::permissions(dir_.path(), std::filesystem::perms(0755));
    std::filesystem::create_directories(socket_path().parent_path());
    std::filesystem::permissions(socket_path().parent_path(), std::filesystem::perms(0777));
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const sockaddr_un address = address_of(socket_path());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
            ::_exit(2);
        }
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(fd, 4) != 0) {
            ::_exit(3);
        }
        (void)!::write(ready[1], "r", 1);
        while (true) {
            const int peer = ::accept(fd, nullptr, nullptr);
            if (peer >= 0) {
                ::close(peer);
            }
        }
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);

    ChildProcess second = probe(socket_path());
    EXPECT_EQ(second.read_line(), "error the instance socket belongs to another user");
    EXPECT_NE(second.wait(), 0);

    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
}

// The text of `path` once it holds `needle`; what it holds after a generous wait otherwise.
std::string wait_for_text(const std::filesystem::path& path, const std::string& needle) {
    std::string text;
    for (int i = 0; i < 1500; ++i) {
        std::ifstream in(path);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (text.find(needle) != std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return text;
}

TEST_F(SingleInstanceTest, RestartReleasesTheInstanceAndStartsTheLaunchPath) {
    // The launch path: a program that records its arguments and claims the instance anew.
    const auto launch = dir_.path() / "current" / "gaugeway";
    const auto restarted = dir_.path() / "restarted.out";
    std::filesystem::create_directories(launch.parent_path());
    {
        std::ofstream script(launch);
        script << "#!/bin/sh\n"
               << "echo \"arguments $#\" > '" << restarted.string() << "'\n"
               << "exec '" << APP_INSTANCE_PROBE << "' '" << socket_path().string() << "' >> '"
               << restarted.string() << "'\n";
    }
    std::filesystem::permissions(launch, std::filesystem::perms(0755));

    ChildProcess first(
        {APP_INSTANCE_PROBE, socket_path().string(), "--restart-into", launch.string()});
    ASSERT_EQ(first.read_line(), "primary");
    ChildProcess second = probe(socket_path());
    EXPECT_EQ(second.read_line(), "handed-over");
    EXPECT_EQ(first.read_line(), "revealed");
    EXPECT_EQ(first.wait(), 0);
    // The started program found the instance free.
    EXPECT_EQ(wait_for_text(restarted, "primary\n"), "arguments 0\nprimary\n");

    // It is the running instance now: the next start hands over to it and it ends.
    ChildProcess third = probe(socket_path());
    EXPECT_EQ(third.read_line(), "handed-over");
    EXPECT_EQ(wait_for_text(restarted, "revealed\n"), "arguments 0\nprimary\nrevealed\n");
}

TEST(InstanceSocketPathTest, PrivateFolderNeverASharedOne) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> variables;
        std::string expected;  // empty: no path
    };
    const std::vector<Case> cases{
        {"runtime folder",
         {{"XDG_RUNTIME_DIR", "/run/user/1000"}, {"HOME", "/home/u"}},
         "/run/user/1000/dev.tallyfern.gaugeway/instance"},
        {"no runtime folder: the state folder",
         {{"HOME", "/home/u"}},
         "/home/u/.local/state/dev.tallyfern.gaugeway/instance"},
        {"relative runtime folder is ignored",
         {{"XDG_RUNTIME_DIR", "run"}, {"HOME", "/home/u"}},
         "/home/u/.local/state/dev.tallyfern.gaugeway/instance"},
        {"nothing known", {}, ""},
        {"too long for a socket", {{"XDG_RUNTIME_DIR", "/" + std::string(120, 'r')}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeEnvironment environment;
        for (const auto& [name, value] : c.variables) {
            environment.set(name, value);
        }
        const platform::XdgKnownFolders folders(environment);
        const auto path = app::instance_socket_path(environment, folders, "dev.tallyfern.gaugeway");
        if (c.expected.empty()) {
            EXPECT_FALSE(path);
        } else {
            ASSERT_TRUE(path) << path.error();
            EXPECT_EQ(path->string(), c.expected);
        }
    }
}

}  // namespace
}  // namespace tallyfern::testing
