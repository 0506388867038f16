#include "storage/state_queries.hpp"

#include <sqlite3.h>

#include <limits>

#include <nlohmann/json.hpp>

#include "storage/query_support.hpp"

namespace tallyfern::storage {
namespace {

using detail::database_error;
using detail::query_one;
using detail::write_one;

// The range of dates an instant may hold: years -262143 to 262142.
constexpr std::int64_t kEarliestSecond = days_from_civil(-262143, 1, 1) * 86400;
constexpr std::int64_t kLatestSecond = days_from_civil(262142, 12, 31) * 86400 + 86399;

std::optional<Timestamp> instant_from_millis(std::int64_t ms) {
    std::int64_t seconds = ms / 1000;
    std::int64_t rest = ms % 1000;
    if (rest < 0) {
        rest += 1000;
        seconds -= 1;
    }
    if (seconds < kEarliestSecond || seconds > kLatestSecond) {
        return std::nullopt;
    }
    return Timestamp{seconds, static_cast<std::uint32_t>(rest * 1'000'000)};
}

sql::Result<std::int64_t> millis_of(Timestamp t) {
    std::int64_t ms = 0;
    if (__builtin_mul_overflow(t.seconds, std::int64_t{1000}, &ms) ||
        __builtin_add_overflow(ms, static_cast<std::int64_t>(t.nanos / 1'000'000), &ms)) {
        return std::unexpected(sql::SqliteError{SQLITE_RANGE, "instant out of range"});
    }
    return ms;
}

}  // namespace

StorageResult<std::optional<std::uint32_t>> storage_load_panel_height(Storage& storage) {
    using Result = StorageResult<std::optional<std::uint32_t>>;
    return query_one<std::uint32_t>(
        storage, "SELECT height FROM panel_state WHERE id = 1", [](sql::Statement& s) -> Result {
            auto height = s.column_int64(0);
            if (!height) {
                return database_error<std::optional<std::uint32_t>>(std::move(height.error()));
            }
            if (*height < 0 || *height > std::numeric_limits<std::uint32_t>::max()) {
                return std::optional<std::uint32_t>();
            }
            return std::optional<std::uint32_t>(static_cast<std::uint32_t>(*height));
        });
}

StorageResult<void> storage_save_panel_height(Storage& storage, std::uint32_t height) {
    return write_one(storage,
                     "INSERT INTO panel_state(id, height) VALUES (1, ?1)  ON CONFLICT(id) DO "
                     "UPDATE SET height = excluded.height",
                     static_cast<std::int64_t>(height));
}

StorageResult<void> storage_clear_panel_height(Storage& storage) {
    return write_one(storage, "DELETE FROM panel_state WHERE id = 1");
}

StorageResult<std::optional<std::map<std::string, std::string>>> storage_load_provider_environment(
    Storage& storage) {
    using Map = std::map<std::string, std::string>;
    using Result = StorageResult<std::optional<Map>>;
    return query_one<Map>(
        storage, "SELECT payload FROM provider_environment WHERE id = 1",
        [](sql::Statement& s) -> Result {
            auto payload = s.column_text(0);
            if (!payload) {
                return database_error<std::optional<Map>>(std::move(payload.error()));
            }
            const auto value = nlohmann::json::parse(*payload, nullptr, /*allow_exceptions=*/false);
            if (!value.is_object()) {
                return std::optional<Map>();
            }
            Map map;
            for (const auto& [key, item] : value.items()) {
                if (!item.is_string()) {
                    return std::optional<Map>();
                }
                map[key] = item.get<std::string>();
            }
            return std::optional<Map>(std::move(map));
        });
}

StorageResult<std::optional<ClaudeRateLimitPause>> storage_load_claude_rate_limit(
    Storage& storage, std::string_view identity_key) {
    using Result = StorageResult<std::optional<ClaudeRateLimitPause>>;
    return query_one<ClaudeRateLimitPause>(
        storage,
        "SELECT retry_at_ms, consecutive_limits FROM claude_rate_limits WHERE identity_key = ?1",
        [](sql::Statement& s) -> Result {
            auto ms = s.column_int64(0);
            if (!ms) {
                return database_error<std::optional<ClaudeRateLimitPause>>(std::move(ms.error()));
            }
            auto count = s.column_int64(1);
            if (!count) {
                return database_error<std::optional<ClaudeRateLimitPause>>(
                    std::move(count.error()));
            }
            if (*count < 0 || *count > 255) {
                return database_error<std::optional<ClaudeRateLimitPause>>(
                    sql::SqliteError{SQLITE_RANGE, "consecutive_limits out of range"});
            }
            auto retry_at = instant_from_millis(*ms);
            if (!retry_at) {
                return std::optional<ClaudeRateLimitPause>();
            }
            return std::optional<ClaudeRateLimitPause>(
                ClaudeRateLimitPause{*retry_at, static_cast<std::uint8_t>(*count)});
        },
        identity_key);
}

StorageResult<void> storage_record_claude_rate_limit(Storage& storage,
                                                     std::string_view identity_key,
                                                     const ClaudeRateLimitPause& pause) {
    auto ms = millis_of(pause.retry_at);
    if (!ms) {
        return database_error<void>(std::move(ms.error()));
    }
    return write_one(storage,
                     "INSERT INTO claude_rate_limits (identity_key, retry_at_ms, "
                     "consecutive_limits) VALUES (?1, ?2, ?3)  ON CONFLICT(identity_key) DO UPDATE "
                     "SET  retry_at_ms = excluded.retry_at_ms,  consecutive_limits = "
                     "excluded.consecutive_limits  WHERE claude_rate_limits.retry_at_ms <= "
                     "excluded.retry_at_ms",
                     identity_key, *ms, static_cast<std::int64_t>(pause.consecutive_limits));
}

StorageResult<void> storage_clear_expired_claude_rate_limit(Storage& storage,
                                                            std::string_view identity_key,
                                                            Timestamp now) {
    auto ms = millis_of(now);
    if (!ms) {
        return database_error<void>(std::move(ms.error()));
    }
    return write_one(storage,
                     "DELETE FROM claude_rate_limits WHERE identity_key = ?1 AND retry_at_ms <= ?2",
                     identity_key, *ms);
}

}  // namespace tallyfern::storage
