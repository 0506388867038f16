#pragma once

// What the setup sequence asks of the desktop shell: the window, tray and theme steps. The Qt shell
// implements it; tests record the calls. Every call is made on the thread that runs the setup
// sequence (the shell's main thread).

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "app/desktop_integration.hpp"
#include "model/settings_enums.hpp"
#include "panel/panel_session.hpp"
#include "providers/registry.hpp"
#include "service/event_sink.hpp"
#include "service/refresh_loop_ports.hpp"

namespace tallyfern::app {

// The id of the program's tray icon.
inline constexpr std::string_view kTrayIconId = "tallyfern-tray";

class SetupHost {
  public:
    virtual ~SetupHost() = default;

    // The window state the shell's window operations read, as soon as setup has made it.
    virtual void install_window_state(const DesktopIntegrationHandle& /*desktop*/,
                                      const panel::PanelResizeSessionHandle& /*session*/) {}

    // Registers the service that moves windows relative to the tray icon.
    [[nodiscard]] virtual std::expected<void, std::string> register_window_positioner() = 0;

    // Whether the window labelled "main" exists.
    virtual bool has_main_window() const = 0;
    // The panel's surface colours for the theme, on window "main".
    [[nodiscard]] virtual std::expected<void, std::string> apply_panel_surface_theme(
        ThemePreference theme) = 0;
    // Asks the webview of window "main" to lower its memory use while hidden.
    virtual void schedule_webview_memory_target_low() = 0;

    // Creates the tray icon with its menu.
    [[nodiscard]] virtual std::expected<void, std::string> build_tray() = 0;
    // Removes the tray icon with this id, if one exists.
    virtual void remove_tray_icon(std::string_view id) = 0;

    // Shows window "main" in the given mode (centred when asked).
    [[nodiscard]] virtual std::expected<void, std::string> apply_window_mode_and_show(
        WindowMode mode, bool centre) = 0;
    // Turns window "main" into the standalone window and shows it; cannot fail. The standalone
    // flag is already set when this is called.
    virtual void enter_standalone_window_mode() = 0;

    // The tray presentation over this registry, used by setup and the refresh paths (which
    // call it from the runtime's threads).
    virtual std::shared_ptr<service::TrayPresenter> make_tray_presenter(
        providers::RegistryHandle registry) = 0;
    // Where the core's events for the page go; null drops them.
    virtual std::shared_ptr<service::EventSink> event_sink() = 0;
};

}  // namespace tallyfern::app
