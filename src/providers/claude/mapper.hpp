#pragma once

// Turns the OAuth usage answer into the quota windows, the extra-usage metric and the plan of
// a Claude card.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/provider_error_enums.hpp"
#include "model/snapshot.hpp"
#include "model/timestamp.hpp"
#include "providers/claude/auth.hpp"

namespace tallyfern::providers::claude {

struct ClaudeUsageMapping {
    std::vector<QuotaWindow> quotas;         // session, weekly, sonnet, fable, extra
    std::vector<ValueMetric> value_metrics;  // the extra metric, when there is no limit
    std::optional<std::string> plan;

    friend bool operator==(const ClaudeUsageMapping&, const ClaudeUsageMapping&) = default;
};

// TokenExpired for 401 and 403, RequestFailed for any other status outside 200..299,
// InvalidResponse for a body that is not a JSON object or of which no member gives a window or
// metric (nor a boolean "is_enabled" of "extra_usage"); other missing or ill-typed members only
// leave their window or metric out. The plan comes from the login.
[[nodiscard]] std::expected<ClaudeUsageMapping, ClaudeError> map_claude_usage(
    std::uint16_t status, const nlohmann::json& body, const ClaudeLoginCandidate& login);

// A JSON number, or a text that reads whole as a decimal floating-point number.
std::optional<double> claude_read_percent(const nlohmann::json& value);

// Unix seconds below 1e10 in magnitude, else milliseconds; or an RFC 3339 text, else a
// date-time without offset taken as UTC. Nothing outside the date range or for other types.
std::optional<Timestamp> claude_parse_reset_time(const nlohmann::json& value);

// Appends a percent window when the percent is present and finite.
void claude_make_quota_window(std::vector<QuotaWindow>& quotas, std::string_view id,
                              std::string_view label, std::optional<double> percent,
                              std::optional<Timestamp> resets_at, std::uint64_t period_seconds);

// Appends the window of an object member with "utilization" and "resets_at", if any.
void claude_read_usage_window(std::vector<QuotaWindow>& quotas, std::string_view id,
                              std::string_view label, const nlohmann::json* value,
                              std::uint64_t period_seconds);

// The word with its first character upper-cased (full Unicode mapping), the rest kept.
std::string claude_capitalize_word(std::string_view word);

// The plan of a login: its subscription words capitalised, then the first "<n>x" piece of its
// rate-limit tier.
std::optional<std::string> claude_plan(const ClaudeOAuth& oauth);

}  // namespace tallyfern::providers::claude
