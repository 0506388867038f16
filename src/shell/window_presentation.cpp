#include "shell/window_presentation.hpp"

#include <nlohmann/json.hpp>

#include "log/log.hpp"

namespace tallyfern::shell {
namespace {

constexpr std::string_view kAttributesNotApplied =
    "Tallyfern window attributes could not be applied.";

}  // namespace

void show_panel_window(PanelWindow& window, const WindowApp& app) {
    record_panel_height_and_settle(window, *app.panel);
    schedule_webview_memory_target(window, MemoryTarget::Normal);
    const bool popup = !app.panel->standalone();
    if (!popup) {
        (void)window.unminimise();
    }
    place_panel_for_show(window, *app.panel,
                         popup ? PanelPlacement::AtTray : PanelPlacement::InPlace);
    (void)window.show();
    (void)window.focus();
}

std::expected<void, std::string> apply_window_mode_attributes(PanelWindow& window,
                                                              bool standalone) {
    if (!window.set_resizable(false) || !window.set_skip_taskbar(!standalone) ||
        !window.set_always_on_top(!standalone) || !window.set_decorations(false)) {
        return std::unexpected(std::string(kAttributesNotApplied));
    }
    log::log_debug("window", "window mode applied (standalone={})", standalone);
    return {};
}

std::expected<void, std::string> apply_window_mode_and_show(PanelWindow& window,
                                                            const WindowApp& app, WindowMode mode,
                                                            bool centre) {
    const auto& desktop = app.panel->desktop;
    const bool s0 = app.panel->standalone();
    const bool tray = desktop && desktop->tray_available();
    app.advance_guard();
    const bool popup = tray && mode == WindowMode::Popup;
    record_panel_height_and_settle(window, *app.panel);
    if (!apply_window_mode_attributes(window, !popup)) {
        (void)apply_window_mode_attributes(window, s0);
        return std::unexpected(std::string(kModeNotChanged));
    }
    if (desktop) {
        desktop->exchange_standalone(!popup);
    }
    app.advance_guard();
    schedule_webview_memory_target(window, MemoryTarget::Normal);
    (void)window.unminimise();
    place_panel_for_show(window, *app.panel,
                         popup    ? PanelPlacement::AtTray
                         : centre ? PanelPlacement::Centred
                                  : PanelPlacement::InPlace);
    if (!window.show() || !window.focus()) {
        if (desktop) {
            desktop->exchange_standalone(s0);
        }
        (void)apply_window_mode_attributes(window, s0);
        return std::unexpected(std::string(kWindowNotShown));
    }
    return {};
}

void toggle_main_window(const WindowApp& app) {
    app.advance_guard();
    PanelWindow* window = app.find_main();
    if (window == nullptr) {
        return;
    }
    const bool visible = window->visible().value_or(false);
    const bool minimised = window->minimised().value_or(false);
    if (!visible || minimised) {
        show_panel_window(*window, app);
    } else {
        record_panel_height_and_settle(*window, *app.panel);
        emit_main_window_hidden(*window, app);
    }
}

void reveal_main_window(const WindowApp& app) {
    app.advance_guard();
    PanelWindow* window = app.find_main();
    if (window == nullptr) {
        return;
    }
    if (app.panel->desktop) {
        show_panel_window(*window, app);
        return;
    }
    schedule_webview_memory_target(*window, MemoryTarget::Normal);
    (void)window->unminimise();
    (void)window->show();
    (void)window->focus();
}

void emit_open_screen(const WindowApp& app, std::string_view screen) {
    app.advance_guard();
    PanelWindow* window = app.find_main();
    if (window == nullptr) {
        return;
    }
    show_panel_window(*window, app);
    (void)window->emit_event("open-screen", nlohmann::json(screen).dump());
}

void emit_main_window_hidden(PanelWindow& window, const WindowApp& app) {
    if (!window.hide()) {
        return;
    }
    if (PanelWindow* main = app.find_main()) {
        schedule_webview_memory_target(*main, MemoryTarget::Low);
    }
    (void)window.emit_event("main-window-hidden", "null");
}

std::expected<void, std::string> apply_panel_surface_theme(PanelWindow& window,
                                                           ThemePreference theme) {
    std::optional<bool> wanted;
    if (theme == ThemePreference::Light) {
        wanted = false;
    } else if (theme == ThemePreference::Dark) {
        wanted = true;
    }
    if (auto set = window.set_theme(wanted); !set) {
        return set;
    }
    const bool current_dark = window.theme_is_dark().value_or(false);
    const bool dark =
        theme == ThemePreference::Dark || (theme == ThemePreference::System && current_dark);
    return apply_surface_colour(window, dark);
}

std::expected<void, std::string> apply_surface_colour(PanelWindow& window, bool dark) {
    const Rgba colour = dark ? kDarkSurface : kLightSurface;
    if (auto set = window.set_background(colour); !set) {
        return set;
    }
    return window.set_webview_background(colour);
}

void schedule_webview_memory_target(PanelWindow& window, MemoryTarget level) {
    if (!window.schedule_memory_target(level)) {
        log::log_debug("window", "WebView2 memory target could not be scheduled");
    }
}

}  // namespace tallyfern::shell
