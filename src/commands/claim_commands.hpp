#pragma once

// The Codex reset-credit claim, run as a task.

#include <string_view>

#include <asio/awaitable.hpp>

#include "commands/command_answer.hpp"
#include "commands/command_context.hpp"

namespace tallyfern::commands {

inline constexpr std::string_view kCodexNotEnabledMessage = "Codex is not enabled.";
inline constexpr std::string_view kClaimNotCompletedMessage =
    "The reset claim could not be completed.";

// Redeems the credit expiring at `expiresAt` under the page's `redeemRequestId`; unless the
// claim failed, refreshes Codex and announces the new state. Answers the claim's outcome.
asio::awaitable<CommandAnswer> claim_codex_reset_credit(CommandContext context,
                                                        CommandPayload payload);

}  // namespace tallyfern::commands
