#pragma once

// The pause a Claude account takes after its usage endpoint answered 429: the escalating retry
// time, its row in the database, and the snapshot shown while it runs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/snapshot.hpp"
#include "model/timestamp.hpp"
#include "storage/database.hpp"
#include "storage/state_queries.hpp"

namespace tallyfern::providers::claude {

using storage::ClaudeRateLimitPause;

inline constexpr std::string_view kClaudeRateLimitedNoticeId = "rateLimited";

// The pause after one more 429 answer: 5, 10, 20, 40, then 60 minutes from the answer, counts 1
// to 5; a Retry-After that asks for longer wins.
ClaudeRateLimitPause claude_next_pause(const std::optional<ClaudeRateLimitPause>& held,
                                       Timestamp answer_time,
                                       std::optional<std::uint64_t> retry_after_seconds);

// "Retrying in about N minute(s)", after "Showing the last successful limits · " when the
// shown snapshot holds limits.
std::string claude_paused_message(Timestamp now, Timestamp retry_at, bool shows_limits);

// What a paused refresh shows: the last live snapshot (read once from the database for an account
// with an identity key when none is held) with the local usage and warnings, else the local
// snapshot, and the one "Live usage paused" notice.
ProviderSnapshot claude_paused_snapshot(storage::Storage& storage, std::string_view provider_id,
                                        const std::optional<std::string>& identity_key,
                                        std::optional<ProviderSnapshot>& last_live_snapshot,
                                        const ProviderSnapshot& local_snapshot, Timestamp now,
                                        Timestamp retry_at);

// The stored pause of an account with an identity key; a storage failure is logged and gives
// none.
std::optional<ClaudeRateLimitPause> claude_load_pause(
    storage::Storage& storage, const std::optional<std::string>& identity_key);

// Stores the pause (logged, and otherwise ignored, on failure).
void claude_save_pause(storage::Storage& storage, std::string_view identity_key,
                       const ClaudeRateLimitPause& pause);

// Removes the stored pause once `now` has reached it (logged, and otherwise ignored, on failure).
void claude_clear_pause(storage::Storage& storage, std::string_view identity_key, Timestamp now);

}  // namespace tallyfern::providers::claude
