#pragma once

// The two refresh commands, run as tasks. Both announce what they refreshed ("settings-state"
// only when the account revision moved, then "usage-state"), run the after-refresh hook, hand
// the state to phone sync and answer the UsageState. A provider's own failure is part of its
// state, never a failure of the command.

#include <asio/awaitable.hpp>

#include "commands/command_answer.hpp"
#include "commands/command_context.hpp"

namespace tallyfern::commands {

inline constexpr std::string_view kProviderNotEnabledMessage = "Provider is not enabled.";

// Refreshes every enabled provider as one forced batch (manual-only providers included),
// announcing each outcome as it arrives, and stamps the last full refresh.
asio::awaitable<CommandAnswer> refresh_usage(CommandContext context, CommandPayload payload);
// A forced refresh of the enabled provider `providerId`.
asio::awaitable<CommandAnswer> refresh_provider_usage(CommandContext context,
                                                      CommandPayload payload);

}  // namespace tallyfern::commands
