#include "providers/claude/rate_limit.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "log/log.hpp"
#include "storage/snapshot_queries.hpp"

namespace tallyfern::providers::claude {

namespace {

constexpr std::array<std::int64_t, 5> kPauseMinutes{5, 10, 20, 40, 60};
constexpr std::uint64_t kRetryAfterLimit = 9'223'372'036'854'776ull;
// Times are stored as whole Unix milliseconds.
constexpr std::int64_t kLatestSeconds = std::numeric_limits<std::int64_t>::max() / 1000 - 1;

bool shows_limits(const ProviderSnapshot& snapshot) {
    return !snapshot.quotas.empty() || !snapshot.value_metrics.empty();
}

}  // namespace

ClaudeRateLimitPause claude_next_pause(const std::optional<ClaudeRateLimitPause>& held,
                                       Timestamp answer_time,
                                       std::optional<std::uint64_t> retry_after_seconds) {
    const std::uint8_t step = held ? std::min<std::uint8_t>(held->consecutive_limits, 4) : 0;
    Timestamp retry = answer_time;
    retry.seconds += kPauseMinutes[step] * 60;
    if (retry_after_seconds && *retry_after_seconds < kRetryAfterLimit &&
        answer_time.seconds <= kLatestSeconds - static_cast<std::int64_t>(*retry_after_seconds)) {
        Timestamp asked = answer_time;
        asked.seconds += static_cast<std::int64_t>(*retry_after_seconds);
        retry = std::max(retry, asked);
    }
    return ClaudeRateLimitPause{retry, static_cast<std::uint8_t>(step + 1)};
}

std::string claude_paused_message(Timestamp now, Timestamp retry_at, bool limits) {
    const __int128 diff_ns =
        (static_cast<__int128>(retry_at.seconds) - now.seconds) * 1'000'000'000 +
        (static_cast<__int128>(retry_at.nanos) - now.nanos);
    __int128 ms = diff_ns / 1'000'000;  // truncated toward zero
    if (ms < 2) {
        ms = 1;
    }
    const __int128 seconds = (ms + 999) / 1000;
    const __int128 minutes = std::max<__int128>(1, (seconds + 59) / 60);
    std::string text = "Retrying in about " + std::to_string(static_cast<long long>(minutes)) +
                       (ms > 60000 ? " minutes" : " minute");
    return limits ? "Showing the last successful limits \u00b7 " + text : text;
}

ProviderSnapshot claude_paused_snapshot(storage::Storage& storage, std::string_view provider_id,
                                        const std::optional<std::string>& identity_key,
                                        std::optional<ProviderSnapshot>& last_live_snapshot,
                                        const ProviderSnapshot& local_snapshot, Timestamp now,
                                        Timestamp retry_at) {
    if (!last_live_snapshot && identity_key) {
        auto saved = storage::storage_load_provider_snapshot(
            storage, provider_id, storage::SnapshotAccount{*identity_key});
        if (!saved) {
            log::log_write(log::Level::Warn, "cache", "Claude saved quotas could not be read");
        } else if (*saved && shows_limits(**saved)) {
            last_live_snapshot = std::move(**saved);
        }
    }
    ProviderSnapshot snapshot = local_snapshot;
    if (last_live_snapshot) {
        snapshot = *last_live_snapshot;
        snapshot.usage = local_snapshot.usage;
        snapshot.warnings = local_snapshot.warnings;
    }
    snapshot.notices = {ProviderNotice{std::string(kClaudeRateLimitedNoticeId), "Live usage paused",
                                       claude_paused_message(now, retry_at, shows_limits(snapshot)),
                                       NoticeTone::Warning}};
    return snapshot;
}

std::optional<ClaudeRateLimitPause> claude_load_pause(
    storage::Storage& storage, const std::optional<std::string>& identity_key) {
    if (!identity_key) {
        return std::nullopt;
    }
    auto loaded = storage::storage_load_claude_rate_limit(storage, *identity_key);
    if (!loaded) {
        log::log_write(log::Level::Warn, "cache", "Claude rate limit could not be read");
        return std::nullopt;
    }
    return *loaded;
}

void claude_save_pause(storage::Storage& storage, std::string_view identity_key,
                       const ClaudeRateLimitPause& pause) {
    if (!storage::storage_record_claude_rate_limit(storage, identity_key, pause)) {
        log::log_write(log::Level::Warn, "cache", "Claude rate limit could not be saved");
    }
}

void claude_clear_pause(storage::Storage& storage, std::string_view identity_key, Timestamp now) {
    if (!storage::storage_clear_expired_claude_rate_limit(storage, identity_key, now)) {
        log::log_write(log::Level::Warn, "cache", "Claude retry time could not be cleared");
    }
}

}  // namespace tallyfern::providers::claude
