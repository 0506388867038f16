#pragma once

// The three API-key commands, run as tasks: the status of a provider's key, and saving and
// removing the saved key. The key work runs on the blocking pool under the settings service's
// credential lock; the settings reconcile takes the update lock too, and both are released
// before the provider is refreshed. Keys are never logged and never part of a failure text.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "commands/command_answer.hpp"
#include "commands/command_context.hpp"
#include "model/state_payloads.hpp"
#include "platform/credential_store.hpp"
#include "providers/usage_provider.hpp"

namespace tallyfern::commands {

inline constexpr std::string_view kKeyNotAcceptedMessage =
    "That provider does not accept an API key.";
inline constexpr std::string_view kKeyNotSavedMessage = "The API key could not be saved.";
inline constexpr std::string_view kKeyNotRemovedMessage = "The API key could not be removed.";
inline constexpr std::string_view kKeyStatusUnreadableMessage =
    "The API key status could not be read.";

struct ApiKeyOutcome {
    std::string provider_id;
    ApiKeyStatus status = ApiKeyStatus::NotSet;
    // The status after the change could not be read back; `status` is the expected one.
    bool unconfirmed = false;
};

// The status a save leads to from the status before it (none: it could not be read).
ApiKeyStatus expected_status_after_save(std::optional<ApiKeyStatus> before);

// Saves `key` (removes the saved key without one) and reads the status back. Blocks.
[[nodiscard]] std::expected<ApiKeyOutcome, std::string> provider_apply_api_key(
    const providers::UsageProvider& provider, std::string_view provider_id,
    const std::optional<platform::SecretBytes>& key);

asio::awaitable<CommandAnswer> get_provider_api_key_state(CommandContext context,
                                                          CommandPayload payload);
asio::awaitable<CommandAnswer> save_provider_api_key(CommandContext context,
                                                     CommandPayload payload);
asio::awaitable<CommandAnswer> delete_provider_api_key(CommandContext context,
                                                       CommandPayload payload);

}  // namespace tallyfern::commands
