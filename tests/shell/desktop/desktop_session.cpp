#include "desktop_session.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <thread>

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>

#include "support/child_process.hpp"

namespace tallyfern::testing {

struct DesktopSession::Processes {
    std::unique_ptr<ChildProcess> server;
    std::unique_ptr<ChildProcess> bus;
    std::unique_ptr<QGuiApplication> application;
    DesktopSession session;
};

namespace {

DesktopSession::Processes* running = nullptr;

// Ends the application before its X server and bus.
class SessionTeardown final : public ::testing::Environment {
  public:
    void TearDown() override {
        if (running == nullptr) {
            return;
        }
        running->application.reset();
        running->bus->terminate();
        running->server->terminate();
        delete running;
        running = nullptr;
    }
};

[[maybe_unused]] ::testing::Environment* const kTeardown =
    ::testing::AddGlobalTestEnvironment(new SessionTeardown);

int argc_storage = 1;
char program_name[] = "test_desktop";
char* argv_storage[] = {program_name, nullptr};

}  // namespace

DesktopSession* DesktopSession::get(std::string* why_not) {
    if (running != nullptr) {
        return &running->session;
    }
    const std::string xvfb = find_on_path("Xvfb");
    const std::string dbus = find_on_path("dbus-daemon");
    if (xvfb.empty() || dbus.empty()) {
        *why_not = "Xvfb or dbus-daemon is not installed (scripts/setup installs them)";
        return nullptr;
    }
    auto processes = std::make_unique<Processes>();
    // Each server writes its address once it accepts clients.
    processes->server = std::make_unique<ChildProcess>(std::vector<std::string>{
        xvfb, "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"});
    processes->session.display_ = ":" + processes->server->read_line();
    processes->bus = std::make_unique<ChildProcess>(
        std::vector<std::string>{dbus, "--session", "--nofork", "--print-address=1"});
    const std::string bus_address = processes->bus->read_line();
    if (processes->session.display_ == ":" || bus_address.empty()) {
        *why_not = "Xvfb or dbus-daemon did not start";
        return nullptr;
    }
    ::setenv("DISPLAY", processes->session.display_.c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_address.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::unsetenv("WAYLAND_DISPLAY");
    // No OpenGL: the tests draw nothing, and the GL driver keeps allocations past exit.
    ::setenv("QT_XCB_GL_INTEGRATION", "none", 1);
    processes->application = std::make_unique<QGuiApplication>(argc_storage, argv_storage);
    processes->session.xdotool_ = find_on_path("xdotool");
    running = processes.release();
    return &running->session;
}

bool DesktopSession::process_until(const std::function<bool()>& done,
                                   std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void DesktopSession::process_for(std::chrono::milliseconds duration) {
    const auto until = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

int DesktopSession::xdotool(const std::vector<std::string>& arguments) {
    if (xdotool_.empty()) {
        ADD_FAILURE() << "xdotool is not installed (scripts/setup installs it)";
        return -1;
    }
    std::vector<std::string> argv{xdotool_};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ChildProcess run(argv, {"DISPLAY=" + display_});
    return run.wait();
}

}  // namespace tallyfern::testing
