#pragma once

// Window "main" presented as the popup at the tray or as the floating window: showing, hiding,
// toggling, revealing on a second start, opening a screen, each presentation's attributes, the
// surface colour of the theme and the webview's memory target. It places and sizes the window
// through its geometry (window_geometry), which never calls back here.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/popup_dismiss_guard.hpp"
#include "model/settings_enums.hpp"
#include "settings/settings_service.hpp"
#include "shell/panel_window.hpp"
#include "shell/window_geometry.hpp"

namespace tallyfern::shell {

inline constexpr Rgba kDarkSurface{29, 29, 31, 255};
inline constexpr Rgba kLightSurface{255, 255, 255, 255};

inline constexpr std::string_view kModeNotChanged = "Tallyfern window mode could not be changed.";
inline constexpr std::string_view kWindowNotShown = "Tallyfern window could not be shown.";

// The application as the window operations see it. Setup fills the panel context (the
// geometry's state) and the settings; until then they are empty.
struct WindowApp {
    // Window "main", or null when it does not exist.
    std::function<PanelWindow*()> main;
    std::shared_ptr<app::PopupDismissGuard> guard = std::make_shared<app::PopupDismissGuard>();
    std::shared_ptr<PanelContext> panel = std::make_shared<PanelContext>();
    settings::SettingsServiceHandle settings;
    // Ends the program with an exit code once the event loop regains control.
    std::function<void(int)> exit;
    // Runs work on the main thread after a delay (the popup dismiss delay).
    std::function<void(std::chrono::milliseconds, std::function<void()>)> later;

    PanelWindow* find_main() const { return main ? main() : nullptr; }
    void advance_guard() const {
        if (guard) {
            guard->advance();
        }
    }
};

void show_panel_window(PanelWindow& window, const WindowApp& app);
[[nodiscard]] std::expected<void, std::string> apply_window_mode_and_show(PanelWindow& window,
                                                                          const WindowApp& app,
                                                                          WindowMode mode,
                                                                          bool centre);
[[nodiscard]] std::expected<void, std::string> apply_window_mode_attributes(PanelWindow& window,
                                                                            bool standalone);
void toggle_main_window(const WindowApp& app);
void reveal_main_window(const WindowApp& app);
void emit_open_screen(const WindowApp& app, std::string_view screen);
// The hide path: hides, lowers the memory target and emits "main-window-hidden".
void emit_main_window_hidden(PanelWindow& window, const WindowApp& app);
[[nodiscard]] std::expected<void, std::string> apply_panel_surface_theme(PanelWindow& window,
                                                                         ThemePreference theme);
[[nodiscard]] std::expected<void, std::string> apply_surface_colour(PanelWindow& window, bool dark);
void schedule_webview_memory_target(PanelWindow& window, MemoryTarget level);

}  // namespace tallyfern::shell
