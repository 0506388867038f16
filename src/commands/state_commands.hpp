#pragma once

// The two reads of the application state: the first state the page asks for and the settings
// state it re-reads. Both run on the main thread and never fail.

#include "commands/command_answer.hpp"
#include "commands/command_context.hpp"

namespace tallyfern::commands {

// BootstrapState: the usage state, the settings state and the provider catalog.
CommandAnswer get_bootstrap_state(const CommandContext& context, const CommandPayload& payload);
// SettingsState, as build_settings_state makes it.
CommandAnswer get_app_settings(const CommandContext& context, const CommandPayload& payload);

// build_settings_state with the context's desktop integration (the base answers when absent).
SettingsState command_settings_state(const settings::SettingsService& settings,
                                     const CommandContext& context);

}  // namespace tallyfern::commands
