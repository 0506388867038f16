#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "model/timestamp.hpp"
#include "storage/database.hpp"

// Small single-row and keyed records: the panel height, the saved provider environment and the
// rate-limit pauses of Claude logins.
namespace tallyfern::storage {

// The stored height; nothing without a row or when the stored integer is outside 0..2^32-1.
[[nodiscard]] StorageResult<std::optional<std::uint32_t>> storage_load_panel_height(
    Storage& storage);
[[nodiscard]] StorageResult<void> storage_save_panel_height(Storage& storage, std::uint32_t height);
// Back to automatic height.
[[nodiscard]] StorageResult<void> storage_clear_panel_height(Storage& storage);

// The saved environment: a JSON object of texts. A payload that does not read as one counts as
// absent, without an error.
[[nodiscard]] StorageResult<std::optional<std::map<std::string, std::string>>>
storage_load_provider_environment(Storage& storage);

// The stored rate-limit pause of one Claude login.
struct ClaudeRateLimitPause {
    Timestamp retry_at;  // millisecond precision in storage
    std::uint8_t consecutive_limits = 1;

    friend bool operator==(const ClaudeRateLimitPause&, const ClaudeRateLimitPause&) = default;
};

[[nodiscard]] StorageResult<std::optional<ClaudeRateLimitPause>> storage_load_claude_rate_limit(
    Storage& storage, std::string_view identity_key);
// Adds the pause, or replaces the stored one unless that one's retry time is later.
[[nodiscard]] StorageResult<void> storage_record_claude_rate_limit(
    Storage& storage, std::string_view identity_key, const ClaudeRateLimitPause& pause);
// Removes the pause once `now` has reached its retry time.
[[nodiscard]] StorageResult<void> storage_clear_expired_claude_rate_limit(
    Storage& storage, std::string_view identity_key, Timestamp now);

}  // namespace tallyfern::storage
