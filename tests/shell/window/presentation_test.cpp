#include "shell/window_presentation.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/desktop_integration.hpp"
#include "fake_window.hpp"
#include "shell/window_events.hpp"

namespace tallyfern::shell {
namespace {

using testing::FakeWindow;

// One monitor of 1280 × 1024 at the origin.
class OneMonitor final : public WindowPositioner {
  public:
    std::expected<std::optional<QRect>, std::string> monitor_at(
        const QPoint& point) const override {
        const QRect monitor(0, 0, 1280, 1024);
        return monitor.contains(point) ? std::optional<QRect>(monitor) : std::nullopt;
    }
};

// One monitor of 1366 × 768 at the origin.
class SmallMonitor final : public WindowPositioner {
  public:
    std::expected<std::optional<QRect>, std::string> monitor_at(
        const QPoint& point) const override {
        const QRect monitor(0, 0, 1366, 768);
        return monitor.contains(point) ? std::optional<QRect>(monitor) : std::nullopt;
    }
};

// The application over a fake window: the delayed work is kept to be run by the test.
struct Fixture {
    FakeWindow window;
    bool window_exists = true;
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> delayed;
    std::optional<int> exit_code;
    WindowApp app;

    explicit Fixture(bool tray = true, bool standalone = false) {
        app.panel->positioner = std::make_shared<OneMonitor>();
        app.main = [this]() -> PanelWindow* { return window_exists ? &window : nullptr; };
        app.panel->desktop = app::detect_desktop_integration();
        app.panel->desktop->exchange_tray_supported(tray);
        app.panel->desktop->exchange_standalone(standalone);
        app.exit = [this](int code) { exit_code = code; };
        app.later = [this](std::chrono::milliseconds delay, std::function<void()> work) {
            delayed.emplace_back(delay, std::move(work));
        };
    }
    void run_delayed() {
        auto pending = std::move(delayed);
        delayed.clear();
        for (auto& [delay, work] : pending) {
            EXPECT_EQ(delay, std::chrono::milliseconds(100));
            work();
        }
    }
    void event(MainWindowEvent::Kind kind, bool dark = false) {
        on_main_window_event(app, window, MainWindowEvent{kind, dark});
    }
};

TEST(TrayCentre, PositionTable) {
    const QRect monitor(0, 0, 1280, 1024);
    struct Case {
        const char* what;
        QRect tray;
        std::optional<QRect> monitor;
        QPoint expected;
    };
    const Case cases[] = {
        // Above the icon, centred on it: 1000 + 12 - 160.
        {"above", QRect(1000, 1000, 24, 24), monitor, QPoint(852, 400)},
        // Above would be off the screen: below the icon.
        {"below", QRect(1000, 0, 24, 24), monitor, QPoint(852, 24)},
        // Pushed back inside at the right edge: 1280 - 320.
        {"right edge", QRect(1250, 0, 24, 24), monitor, QPoint(960, 24)},
        // And at the left edge.
        {"left edge", QRect(10, 1000, 24, 24), monitor, QPoint(0, 400)},
        // Below the icon past the bottom edge: moved up inside.
        {"bottom edge", QRect(600, 500, 24, 600), monitor, QPoint(452, 424)},
        // No monitor holds the icon: the position stands as computed.
        {"no monitor", QRect(1250, 0, 24, 24), std::nullopt, QPoint(1102, 24)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(tray_centre_position(c.tray, QSize(320, 600), c.monitor), c.expected);
    }
}

TEST(TrayCentre, ShowLeavesTheWindowWithoutATrayRectangle) {
    Fixture f;
    show_panel_window(f.window, f.app);
    EXPECT_EQ(f.window.count("move_to"), 0);
    EXPECT_EQ(f.window.position, QPoint(480, 100));

    f.app.panel->positioner->record_tray_rect(QRect(1000, 1000, 24, 24));
    (void)f.window.hide();
    show_panel_window(f.window, f.app);
    EXPECT_EQ(f.window.count("move_to"), 2);
    EXPECT_EQ(f.window.position, QPoint(852, 400));
}

// The first open on a 1366 × 768 screen with the tray bar at the top: the window, made 800 tall,
// comes within the limit and opens right below the icon, its grip at the bottom, and the page's
// fitting keeps its top edge there.
TEST(TrayCentre, AWindowTallerThanTheScreenOpensBelowAnIconAtTheTop) {
    Fixture f;
    f.app.panel->positioner = std::make_shared<SmallMonitor>();
    f.window.outer = f.window.inner = QSize(320, 800);
    f.window.position = QPoint(523, -16);
    f.window.work = QRect(0, 26, 1366, 742);
    f.app.panel->positioner->record_tray_rect(QRect(1343, 1, 22, 24));

    show_panel_window(f.window, f.app);
    EXPECT_EQ(f.window.position, QPoint(1046, 25));
    EXPECT_EQ(f.window.outer.height(), 630);  // 85 % of the work area
    EXPECT_EQ(main_window_geometry(f.window, *f.app.panel), PanelResizeEdge::Bottom);
    ASSERT_TRUE(resize_main_window(f.window, *f.app.panel, 500));
    EXPECT_EQ(f.window.position, QPoint(1046, 25));
}

TEST(WindowMode, AttributesPerMode) {
    Fixture popup(true, false);
    ASSERT_TRUE(apply_window_mode_and_show(popup.window, popup.app, WindowMode::Popup, true));
    EXPECT_FALSE(popup.app.panel->standalone());
    EXPECT_TRUE(popup.window.skip_taskbar);
    EXPECT_TRUE(popup.window.on_top);
    EXPECT_FALSE(popup.window.is_resizable);
    EXPECT_EQ(popup.window.count("centre"), 0);
    EXPECT_EQ(popup.app.guard->current(), 2u);

    Fixture floating(true, false);
    ASSERT_TRUE(
        apply_window_mode_and_show(floating.window, floating.app, WindowMode::Floating, true));
    EXPECT_TRUE(floating.app.panel->standalone());
    EXPECT_FALSE(floating.window.skip_taskbar);
    EXPECT_FALSE(floating.window.on_top);
    EXPECT_EQ(floating.window.count("centre"), 1);
    EXPECT_EQ(floating.window.is_visible, true);
    EXPECT_EQ(floating.window.is_focused, true);

    // Popup without a tray acts as floating and is never moved to the tray.
    Fixture trayless(false, true);
    trayless.app.panel->positioner->record_tray_rect(QRect(1000, 1000, 24, 24));
    ASSERT_TRUE(
        apply_window_mode_and_show(trayless.window, trayless.app, WindowMode::Popup, false));
    EXPECT_TRUE(trayless.app.panel->standalone());
    EXPECT_FALSE(trayless.window.skip_taskbar);
    EXPECT_FALSE(trayless.window.on_top);
    EXPECT_EQ(trayless.window.count("move_to"), 0);
}

TEST(WindowMode, FailuresLeaveFlagAndAttributes) {
    // The attributes fail: the old ones are applied again, the flag stays.
    Fixture attrs(true, false);
    attrs.window.skip_taskbar = attrs.window.on_top = true;
    attrs.window.failing = {"set_always_on_top"};
    auto changed = apply_window_mode_and_show(attrs.window, attrs.app, WindowMode::Floating, true);
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error(), "Tallyfern window mode could not be changed.");
    EXPECT_FALSE(attrs.app.panel->standalone());
    EXPECT_TRUE(attrs.window.skip_taskbar);
    EXPECT_EQ(attrs.window.is_visible, false);

    // Showing fails: flag and attributes go back.
    Fixture shown(true, false);
    shown.window.skip_taskbar = shown.window.on_top = true;
    shown.window.failing = {"focus"};
    auto failed = apply_window_mode_and_show(shown.window, shown.app, WindowMode::Floating, true);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Tallyfern window could not be shown.");
    EXPECT_FALSE(shown.app.panel->standalone());
    EXPECT_TRUE(shown.window.skip_taskbar);
    EXPECT_TRUE(shown.window.on_top);
}

TEST(Toggle, HiddenMinimisedAndShown) {
    Fixture f;
    // Hidden: shown and focused, the memory target normal.
    toggle_main_window(f.app);
    EXPECT_EQ(f.window.is_visible, true);
    EXPECT_EQ(f.window.is_focused, true);
    EXPECT_EQ(f.window.memory_targets.back(), MemoryTarget::Normal);
    EXPECT_EQ(f.app.guard->current(), 1u);

    // Shown: hidden, the page told, the memory target low.
    toggle_main_window(f.app);
    EXPECT_EQ(f.window.is_visible, false);
    ASSERT_FALSE(f.window.events.empty());
    EXPECT_EQ(f.window.events.back(),
              (std::pair<std::string, std::string>{"main-window-hidden", "null"}));
    EXPECT_EQ(f.window.memory_targets.back(), MemoryTarget::Low);

    // Minimised while visible: shown, not hidden.
    Fixture floating(false, true);
    floating.window.is_visible = true;
    floating.window.is_minimised = true;
    toggle_main_window(floating.app);
    EXPECT_EQ(floating.window.is_minimised, false);
    EXPECT_EQ(floating.window.is_visible, true);

    // An unreadable visibility counts as hidden: shown.
    Fixture unreadable;
    unreadable.window.is_visible = std::nullopt;
    toggle_main_window(unreadable.app);
    EXPECT_EQ(unreadable.window.count("show"), 1);

    // No window: nothing but the guard.
    Fixture missing;
    missing.window_exists = false;
    toggle_main_window(missing.app);
    emit_open_screen(missing.app, "settings");
    EXPECT_TRUE(missing.window.calls.empty());
    EXPECT_EQ(missing.app.guard->current(), 2u);
}

TEST(OpenScreen, ShowsThenAsksThePage) {
    Fixture f;
    emit_open_screen(f.app, "settings");
    EXPECT_EQ(f.window.is_visible, true);
    ASSERT_EQ(f.window.events.size(), 1u);
    EXPECT_EQ(f.window.events[0],
              (std::pair<std::string, std::string>{"open-screen", "\"settings\""}));
}

TEST(Dismiss, FocusLossHidesThePopupAfterTheDelay) {
    Fixture f;
    show_panel_window(f.window, f.app);
    f.window.is_focused = false;
    f.event(MainWindowEvent::Kind::FocusLost);
    ASSERT_EQ(f.delayed.size(), 1u);
    EXPECT_EQ(f.window.is_visible, true);
    f.run_delayed();
    EXPECT_EQ(f.window.is_visible, false);
    EXPECT_EQ(f.window.events.back().first, "main-window-hidden");
    // The dismissal itself does not move the guard.
    EXPECT_EQ(f.app.guard->current(), 0u);
}

TEST(Dismiss, GuardOrRegainedFocusKeepsThePopup) {
    // A tray click's toggle within the delay: hidden once by the toggle, never shown again.
    Fixture toggled;
    show_panel_window(toggled.window, toggled.app);
    toggled.event(MainWindowEvent::Kind::FocusLost);
    toggle_main_window(toggled.app);
    EXPECT_EQ(toggled.window.is_visible, false);
    toggled.run_delayed();
    EXPECT_EQ(toggled.window.count("hide"), 1);
    EXPECT_EQ(toggled.window.count("show"), 1);

    // The focus came back before the check.
    Fixture regained;
    show_panel_window(regained.window, regained.app);
    regained.window.is_focused = false;
    regained.event(MainWindowEvent::Kind::FocusLost);
    regained.window.is_focused = true;
    regained.event(MainWindowEvent::Kind::FocusGained);
    regained.run_delayed();
    EXPECT_EQ(regained.window.is_visible, true);

    // An unreadable focus leaves the popup open.
    Fixture unreadable;
    show_panel_window(unreadable.window, unreadable.app);
    unreadable.event(MainWindowEvent::Kind::FocusLost);
    unreadable.window.is_focused = std::nullopt;
    unreadable.run_delayed();
    EXPECT_EQ(unreadable.window.is_visible, true);

    // A floating window never hides on focus loss.
    Fixture floating(true, true);
    show_panel_window(floating.window, floating.app);
    floating.window.is_focused = false;
    floating.event(MainWindowEvent::Kind::FocusLost);
    EXPECT_TRUE(floating.delayed.empty());
    EXPECT_EQ(floating.window.is_visible, true);
}

TEST(CloseRequest, HidesOrEnds) {
    struct Case {
        const char* what;
        bool tray;
        bool standalone;
        bool hides;
    };
    for (const Case& c :
         {Case{"popup", true, false, true}, Case{"floating with tray", true, true, true},
          Case{"floating without tray", false, true, false}}) {
        SCOPED_TRACE(c.what);
        Fixture f(c.tray, c.standalone);
        show_panel_window(f.window, f.app);
        f.window.is_resizable = true;
        f.event(MainWindowEvent::Kind::CloseRequested);
        EXPECT_FALSE(f.window.is_resizable);
        if (c.hides) {
            EXPECT_EQ(f.window.is_visible, false);
            EXPECT_EQ(f.window.events.back().first, "main-window-hidden");
            EXPECT_EQ(f.app.guard->current(), 1u);
            EXPECT_EQ(f.exit_code, std::nullopt);
        } else {
            EXPECT_EQ(f.window.is_visible, true);
            EXPECT_EQ(f.exit_code, 0);
        }
    }
}

TEST(SurfaceTheme, ColoursPerPreference) {
    const Rgba dark{29, 29, 31, 255};
    const Rgba light{255, 255, 255, 255};
    struct Case {
        ThemePreference preference;
        std::optional<bool> system_dark;
        Rgba colour;
    };
    for (const Case& c :
         {Case{ThemePreference::Dark, false, dark}, Case{ThemePreference::Light, true, light},
          Case{ThemePreference::System, true, dark}, Case{ThemePreference::System, false, light},
          Case{ThemePreference::System, std::nullopt, light}}) {
        FakeWindow window;
        window.dark_theme = c.system_dark;
        ASSERT_TRUE(apply_panel_surface_theme(window, c.preference));
        EXPECT_EQ(window.background, c.colour);
        EXPECT_EQ(window.webview_background, c.colour);
    }
    // The shell's first failure is returned.
    FakeWindow failing;
    failing.failing = {"set_background"};
    auto failed = apply_panel_surface_theme(failing, ThemePreference::Dark);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "the background could not be set");
    EXPECT_EQ(failing.webview_background, std::nullopt);
}

TEST(NotificationResponse, ShowsThePanel) {
    Fixture f;
    show_panel_on_notification_response(f.app);
    EXPECT_EQ(f.window.is_visible, true);
    EXPECT_EQ(f.window.is_focused, true);
    EXPECT_EQ(f.app.guard->current(), 1u);
}

}  // namespace
}  // namespace tallyfern::shell
