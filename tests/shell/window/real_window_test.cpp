// The presentation on the real window "main" under Xvfb with openbox (the test launcher's
// display): the window manager's states per mode, the focus-loss dismissal, a close request
// from the window manager, the settings save's window steps called from another thread and
// the activation of a delivered notification.

// Ahead of Qt's headers, whose `slots` keyword would reach the core's headers it includes.
#include "shell/command_wiring.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPalette>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/desktop_integration.hpp"
#include "app_config/app_config.hpp"
#include "platform/notifier.hpp"
#include "shell/desktop/fake_desktop_services.hpp"
#include "shell/main_window.hpp"
#include "shell/notifier_dbus.hpp"
#include "shell/panel_window_qt.hpp"
#include "shell/window/event_loop.hpp"
#include "shell/window_events.hpp"
#include "shell/window_presentation.hpp"

namespace tallyfern::shell {
namespace {

using window_testing::until;

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        out += buffer;
    }
    ::pclose(pipe);
    return out;
}

class RealWindow : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (QCoreApplication::instance() == nullptr) {
            static int argc = 1;
            static char name[] = "test_window";
            static char* argv[] = {name, nullptr};
            application_ = new QApplication(argc, argv);
            QApplication::setQuitOnLastWindowClosed(false);
        }
    }

    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "no display (run through the test launcher)";
        }
        app_config::WindowConfig record;
        record.label = "main";
        record.title = "Gaugeway";
        record.width = 320;
        record.height = 600;
        record.min_width = 320;
        record.min_height = 240;
        record.max_width = 320;
        widget_ = create_main_window(record);
        window_ = std::make_shared<QtPanelWindow>(widget_.get());
        app_ = std::make_shared<WindowApp>();
        app_->main = [window = window_]() -> PanelWindow* { return window.get(); };
        app_->panel->desktop = app::detect_desktop_integration();
        app_->exit = [this](int code) { exit_code_ = code; };
        app_->later = [](std::chrono::milliseconds delay, std::function<void()> work) {
            QTimer::singleShot(delay, QCoreApplication::instance(), std::move(work));
        };
        events_ = std::make_unique<MainWindowEvents>(window_, app_);
    }

    void TearDown() override {
        events_.reset();
        window_.reset();
        widget_.reset();
    }

    std::string net_wm_state() const {
        return run("xprop -id " + std::to_string(widget_->winId()) + " _NET_WM_STATE");
    }

    bool active() const { return widget_->isActiveWindow(); }

    // What the window manager knows, for a failure's message.
    std::string window_manager_report() const {
        return run("wmctrl -m; wmctrl -l; xprop -root _NET_ACTIVE_WINDOW") + "main is 0x" +
               QString::number(widget_->winId(), 16).toStdString();
    }

    // Repeats a request to the window manager until the condition holds: a request is lost
    // when it comes before the window manager lists the newly shown window.
    template <class F>
    static bool ask_until(const std::string& command, F check) {
        QElapsedTimer since;
        since.invalidate();
        return until([&] {
            if (check()) {
                return true;
            }
            if (!since.isValid() || since.elapsed() > 500) {
                run(command);
                since.start();
            }
            return false;
        });
    }
    template <class F>
    static bool close_until(F check) {
        return ask_until("wmctrl -c Gaugeway", check);
    }

    // Gives another window the focus as a user's click would, through the window manager,
    // until the condition holds.
    template <class F>
    static bool activate_until(QWidget& other, F check) {
        return until([&] { return other.isVisible(); }) &&
               ask_until("xdotool windowactivate " + std::to_string(other.winId()), check);
    }

    static inline QApplication* application_ = nullptr;
    std::unique_ptr<QWidget> widget_;
    std::shared_ptr<QtPanelWindow> window_;
    std::shared_ptr<WindowApp> app_;
    std::unique_ptr<MainWindowEvents> events_;
    std::optional<int> exit_code_;
};

TEST_F(RealWindow, WindowManagerStatesPerMode) {
    ASSERT_TRUE(apply_window_mode_and_show(*window_, *app_, WindowMode::Popup, true));
    ASSERT_TRUE(until([&] { return net_wm_state().find("SKIP_TASKBAR") != std::string::npos; }))
        << net_wm_state();
    EXPECT_NE(net_wm_state().find("_NET_WM_STATE_ABOVE"), std::string::npos);
    const WId native = widget_->winId();

    // Floating: listed in the taskbar, not on top; the native window is the same one.
    ASSERT_TRUE(apply_window_mode_and_show(*window_, *app_, WindowMode::Floating, true));
    ASSERT_TRUE(until([&] {
        const std::string state = net_wm_state();
        return state.find("SKIP_TASKBAR") == std::string::npos &&
               state.find("_NET_WM_STATE_ABOVE") == std::string::npos;
    })) << net_wm_state();
    EXPECT_EQ(widget_->winId(), native);
    EXPECT_TRUE(app_->panel->standalone());

    // Hidden and shown again as the popup, the states come back.
    emit_main_window_hidden(*window_, *app_);
    ASSERT_TRUE(apply_window_mode_and_show(*window_, *app_, WindowMode::Popup, false));
    ASSERT_TRUE(until([&] { return net_wm_state().find("SKIP_TASKBAR") != std::string::npos; }))
        << net_wm_state();
}

TEST_F(RealWindow, PopupHidesWhenAnotherWindowTakesTheFocus) {
    ASSERT_TRUE(apply_window_mode_and_show(*window_, *app_, WindowMode::Popup, false));
    ASSERT_TRUE(until([&] { return active(); }));

    QWidget other;
    other.setWindowTitle("other");
    other.resize(200, 200);
    other.show();
    ASSERT_TRUE(activate_until(other, [&] { return widget_->isHidden(); }))
        << window_manager_report();
    EXPECT_EQ(app_->guard->current(), 2u);
}

TEST_F(RealWindow, FloatingWindowKeepsItsPlaceOnFocusLoss) {
    ASSERT_TRUE(apply_window_mode_and_show(*window_, *app_, WindowMode::Floating, true));
    ASSERT_TRUE(until([&] { return active(); }));
    QWidget other;
    other.resize(200, 200);
    other.show();
    ASSERT_TRUE(activate_until(other, [&] { return other.isActiveWindow(); }))
        << window_manager_report();
    // One more dismiss delay's worth of events after the focus left: still shown.
    bool waited = false;
    QTimer::singleShot(kPopupDismissDelay * 2, [&] { waited = true; });
    ASSERT_TRUE(until([&] { return waited; }));
    EXPECT_TRUE(widget_->isVisible());
}

TEST_F(RealWindow, CloseFromTheWindowManager) {
    // The popup hides.
    ASSERT_TRUE(apply_window_mode_and_show(*window_, *app_, WindowMode::Popup, false));
    ASSERT_TRUE(until([&] { return widget_->isVisible(); }));
    ASSERT_TRUE(close_until([&] { return widget_->isHidden(); })) << window_manager_report();
    EXPECT_EQ(exit_code_, std::nullopt);

    // Floating without a tray ends the program with 0; the window stays.
    app_->panel->desktop->exchange_tray_supported(false);
    ASSERT_TRUE(apply_window_mode_and_show(*window_, *app_, WindowMode::Floating, true));
    ASSERT_TRUE(until([&] { return widget_->isVisible(); }));
    ASSERT_TRUE(close_until([&] { return exit_code_.has_value(); })) << window_manager_report();
    EXPECT_EQ(exit_code_, 0);
    EXPECT_TRUE(widget_->isVisible());
}

TEST_F(RealWindow, TheSettingsSaveStepsWaitForTheMainThread) {
    const MainWindowPort port = main_window_port(window_, app_);
    // Called from a runtime thread, as the settings commands do, while the loop runs here.
    auto off_thread = [](auto work) {
        std::optional<decltype(work())> result;
        std::atomic<bool> done{false};
        std::thread caller([&] {
            result.emplace(work());
            done = true;
        });
        const bool answered = until([&] { return done.load(); });
        caller.join();
        EXPECT_TRUE(answered);
        return result;
    };

    const auto shown =
        off_thread([&] { return port.apply_window_mode_and_show(WindowMode::Floating, true); });
    ASSERT_TRUE(shown && *shown) << (shown && !*shown ? shown->error() : "");
    EXPECT_TRUE(widget_->isVisible());
    EXPECT_TRUE(app_->panel->standalone());
    ASSERT_TRUE(until([&] { return net_wm_state().find("SKIP_TASKBAR") == std::string::npos; }));

    // The window has no webview here: its colour is set, then the webview's step fails.
    const auto themed =
        off_thread([&] { return port.apply_panel_surface_theme(ThemePreference::Dark); });
    ASSERT_TRUE(themed);
    ASSERT_FALSE(*themed);
    EXPECT_EQ(themed->error(), "Tallyfern webview is unavailable.");
    const QColor colour = widget_->palette().color(QPalette::Window);
    EXPECT_EQ(colour, QColor(29, 29, 31));
}

TEST_F(RealWindow, ANotificationActivationShowsThePanel) {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
        GTEST_SKIP() << "no session bus (run through the test launcher)";
    }
    testing::FakeNotificationServer server({QStringLiteral("body"), QStringLiteral("actions")});
    ASSERT_TRUE(server.registered());
    DBusNotifier notifier([this] { show_panel_on_notification_response(*app_); });
    auto prepared = notifier.prepare(
        {"Will Run Out", "Projected to run out.", "Tallyfern", "dev.tallyfern.gaugeway"});
    ASSERT_TRUE(prepared) << prepared.error();
    // Handed over from a thread of the refresh engine, as pace alerts are; the loop serves the
    // server until the notifier knows the notification's id.
    std::thread shower([&] { (*prepared)->show(); });
    shower.join();
    ASSERT_TRUE(until([&] { return notifier.tracked() == 1; }));
    ASSERT_EQ(server.calls(QStringLiteral("Notify")).size(), 1u);
    ASSERT_TRUE(widget_->isHidden());

    // Another action is not an activation; the default one shows the panel.
    server.emit_action(41, QStringLiteral("other"));
    bool waited = false;
    QTimer::singleShot(kPopupDismissDelay * 2, [&] { waited = true; });
    ASSERT_TRUE(until([&] { return waited; }));
    EXPECT_TRUE(widget_->isHidden());
    server.emit_action(41, QStringLiteral("default"));
    ASSERT_TRUE(until([&] { return widget_->isVisible(); }));
    EXPECT_GE(app_->guard->current(), 1u);
}

}  // namespace
}  // namespace tallyfern::shell
