#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "support/child_process.hpp"
#include "support/temp_home.hpp"

namespace tallyfern::testing {
namespace {

using namespace std::chrono_literals;

// How many processes started by this test run this program file (other tests may run it too).
int own_processes_running(const std::filesystem::path& program) {
    int count = 0;
    const auto wanted = std::filesystem::canonical(program);
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::error_code error;
        const auto exe = std::filesystem::read_symlink(entry.path() / "exe", error);
        if (error || exe != wanted) {
            continue;
        }
        // The fourth field of stat is the parent's pid; the name before it is in parentheses.
        std::ifstream stat(entry.path() / "stat");
        const std::string line((std::istreambuf_iterator<char>(stat)),
                               std::istreambuf_iterator<char>());
        const auto close = line.rfind(')');
        int parent = -1;
        char state = 0;
        if (close != std::string::npos &&
            std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 &&
            parent == ::getpid()) {
            ++count;
        }
    }
    return count;
}

// In a sanitizer build the program is checked for leaks at exit as the tests are;
// libxkbcommon's bounded strndup over unterminated buffers trips the strict string checks.
std::string program_sanitizer_options() {
    const char* inherited = std::getenv("ASAN_OPTIONS");
    std::string options = "ASAN_OPTIONS=";
    if (inherited != nullptr && *inherited != '\0') {
        options += std::string(inherited) + ":";
    }
    return options + "strict_string_checks=0";
}

bool file_has(const std::filesystem::path& path, const std::string& text) {
    std::ifstream in(path);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return all.find(text) != std::string::npos;
}

// The real program under a bare X server, which has no tray: it starts as the standalone window,
// and a second start hands over and ends, leaving one process.
TEST(ProgramTest, StartsStandaloneWithoutTrayAndStaysOneProcess) {
    const std::string xvfb = find_on_path("Xvfb");
    if (xvfb.empty()) {
        GTEST_SKIP() << "Xvfb is not installed (scripts/setup installs it)";
    }
    TempHome home;
    std::filesystem::permissions(home.path() / "run", std::filesystem::perms::owner_all);
    // The server writes its display number once it accepts clients.
    ChildProcess server(
        {xvfb, "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"});
    const std::string display = ":" + server.read_line();
    ASSERT_NE(display, ":");
    // The webview's engine runs as root here only without its sandbox, and without a GPU.
    const std::vector<std::string> env{"DISPLAY=" + display,
                                       "QT_QPA_PLATFORM=xcb",
                                       "XDG_RUNTIME_DIR=" + (home.path() / "run").string(),
                                       "QTWEBENGINE_DISABLE_SANDBOX=1",
                                       "QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu",
                                       program_sanitizer_options()};
    const std::filesystem::path log = home.state_home() / "Tallyfern" / "logs" / "Tallyfern.log";

    ChildProcess first({APP_TEST_PROGRAM, "--server", "https://127.0.0.1:9"}, env);
    // Start-up ends with its completion line, or the process ends; the deadline only guards
    // against a hang.
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!file_has(log, "Tallyfern startup completed") && first.running() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(first.running()) << "the program ended with " << first.wait();
    ASSERT_TRUE(file_has(log, "Tallyfern startup completed"));
    EXPECT_TRUE(file_has(log, "[INFO] [lifecycle] desktop integration detected (tray=true)"));
    EXPECT_TRUE(file_has(log,
                         "[WARN] [lifecycle] system tray integration failed; using "
                         "standalone window: "));

    if (const std::string xdotool = find_on_path("xdotool"); !xdotool.empty()) {
        // --sync waits for the window to be mapped, which follows the start-up line.
        ChildProcess search({xdotool, "search", "--sync", "--onlyvisible", "--name", "^Gaugeway$"},
                            env);
        EXPECT_FALSE(search.read_line().empty()) << "no visible Gaugeway window";
        EXPECT_EQ(search.wait(), 0);
    }

    ChildProcess second({APP_TEST_PROGRAM, "--token", "ignored"}, env);
    EXPECT_EQ(second.wait(), 0);
    EXPECT_TRUE(first.running());
    EXPECT_EQ(own_processes_running(APP_TEST_PROGRAM), 1);

    first.terminate();
    server.terminate();
}

TEST(ProgramTest, WithoutADisplayTheStartFailsWithExitCode101) {
    TempHome home;
    ChildProcess program(
        {APP_TEST_PROGRAM},
        {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=", program_sanitizer_options()});
    EXPECT_EQ(program.wait(), 101);
    EXPECT_FALSE(std::filesystem::exists(home.state_home() / "Tallyfern"));
}

// "--once" anywhere runs the headless mode: no window system (there is no display here, so a
// Qt application would abort), no log file, no instance socket.
TEST(ProgramTest, OnceNeverStartsTheDesktopApplication) {
    TempHome home;
    ChildProcess headless({APP_TEST_PROGRAM, "--token", "t", "--once"},
                          {"DISPLAY=", "QT_QPA_PLATFORM=xcb"});
    const int code = headless.wait();
    EXPECT_TRUE(code == 0 || code == 1 || code == 2) << code;
    EXPECT_FALSE(std::filesystem::exists(home.state_home() / "Tallyfern"));
    EXPECT_FALSE(std::filesystem::exists(home.path() / "run" / "dev.tallyfern.gaugeway"));
}

}  // namespace
}  // namespace tallyfern::testing
