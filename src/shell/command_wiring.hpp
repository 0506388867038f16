#pragma once

// Connects the page's page channel to the command dispatcher over the managed state.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/setup.hpp"
#include "app_config/app_config.hpp"
#include "async/runtime.hpp"
#include "commands/command_context.hpp"
#include "platform/shell_opener.hpp"
#include "shell/page_channel.hpp"
#include "shell/panel_window.hpp"
#include "shell/window_geometry.hpp"
#include "shell/window_presentation.hpp"

namespace tallyfern::shell {

// Window "main" for the commands: its panel operations over the managed state, and the hide
// path. Without a window the commands find none.
struct MainWindowPort {
    std::shared_ptr<PanelWindow> window;
    std::shared_ptr<const PanelContext> context;
    std::function<void()> emit_main_window_hidden;
    // The settings save's window steps; a missing one fails the mode change and skips the theme.
    std::function<std::expected<void, std::string>(WindowMode, bool)> apply_window_mode_and_show;
    std::function<std::expected<void, std::string>(ThemePreference)> apply_panel_surface_theme;
};

// Window "main" of the running shell: its panel operations, the hide path, and the settings
// save's window mode and theme steps, which wait for the main thread when called from another.
MainWindowPort main_window_port(std::shared_ptr<PanelWindow> window,
                                std::shared_ptr<WindowApp> app);

// The update commands over the managed coordinator, the configuration's updater, the managed
// install the running program belongs to (if any), the page's events, a restart port and the
// opener of the release page (the system's when none is given).
std::shared_ptr<commands::UpdateCommands> update_commands_for(
    const app::ManagedState& state, const app_config::AppConfig& config,
    std::function<void(const std::filesystem::path&)> restart,
    std::shared_ptr<const platform::ShellOpener> opener = nullptr);

// The commands' context from the managed state: the core services, the desktop-integration
// facts, the runtime for task commands, the opener (the system's when none is given), a queued
// application exit, window "main", the panel session, the phone commands and the update
// commands.
std::shared_ptr<const commands::CommandContext> command_context_for(
    const app::ManagedState& state, std::shared_ptr<async::Runtime> runtime,
    MainWindowPort main_window = {}, std::shared_ptr<commands::UpdateCommands> updates = nullptr,
    std::shared_ptr<const platform::ShellOpener> opener = nullptr);

// Hands every call of the channel to invoke_handler: the argument text as a JSON value, or as
// raw bytes when it is not JSON; the dispatcher's answer goes back once through the reply.
void connect_commands(PageChannel& channel,
                      std::shared_ptr<const commands::CommandContext> context);

}  // namespace tallyfern::shell
