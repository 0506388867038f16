#pragma once

// The settings save and the three resets, run as tasks. Each holds the settings service's
// update lock around its read-modify-save-announce sequence; the refreshes that follow (and the
// re-detection a reset starts) run after it is released.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "commands/command_answer.hpp"
#include "commands/command_context.hpp"
#include "model/app_settings.hpp"
#include "settings/settings_service.hpp"

namespace tallyfern::commands {

// What a successful apply hands back.
struct AppliedSettings {
    // Built after everything else ran, so it holds the revisions the refresh moved.
    SettingsState state;
    // The layouts the save switched on, in the saved record's order.
    std::vector<std::string> newly_enabled;
    // For a later re-detection: every registry id, the revisions read right after the save, the
    // detection deciding enablement.
    settings::DetectionContext detection;
};

// Brings the shortcut, launch at login and window mode in line with `next`, saves it with the
// revision check, applies the log level and theme, redraws the tray and announces the settings.
// A failing step undoes the desktop changes made before it. Without `reset`, the providers the
// save switched on are refreshed before it returns. `context` must hold the settings and
// refresh services.
asio::awaitable<std::expected<AppliedSettings, std::string>> apply_app_settings(
    CommandContext context, AppSettings next, std::uint64_t expected_settings_revision,
    std::uint64_t expected_account_revision, bool reset);

// Probes every provider of the request again, lets the outcomes decide which are enabled, then
// refreshes those of `to_refresh` (grown by the detection) that are enabled by then.
asio::awaitable<void> redetect_providers_after_reset(CommandContext context,
                                                     settings::DetectionContext request,
                                                     std::vector<std::string> to_refresh);

// The commands; each answers the new SettingsState.
asio::awaitable<CommandAnswer> save_app_settings(CommandContext context, CommandPayload payload);
asio::awaitable<CommandAnswer> reset_all_settings(CommandContext context, CommandPayload payload);
asio::awaitable<CommandAnswer> reset_customization(CommandContext context, CommandPayload payload);
asio::awaitable<CommandAnswer> reset_provider_customization(CommandContext context,
                                                            CommandPayload payload);

}  // namespace tallyfern::commands
