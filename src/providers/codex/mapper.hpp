#pragma once

// Turns the Codex usage answer (and the reset-credit list answer, when there is one) into the
// quota windows, value metrics and plan of the Codex card.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "model/provider_error_enums.hpp"
#include "model/snapshot.hpp"
#include "model/timestamp.hpp"
#include "providers/codex/client.hpp"

namespace tallyfern::providers::codex {

struct CodexUsageMapping {
    std::vector<QuotaWindow> quotas;         // session, weekly, spark, sparkWeekly, creditLimit
    std::vector<ValueMetric> value_metrics;  // rateLimitResets, credits
    std::optional<std::string> plan;

    friend bool operator==(const CodexUsageMapping&, const CodexUsageMapping&) = default;
};

// TokenExpired for 401 and 403, RequestFailed for any other status outside 200..299,
// InvalidResponse for a body that is not a JSON object or that gives no window, metric or plan;
// other missing or unreadable fields only leave their window or metric out. `now` is when the fetch
// started: relative reset times count from it.
[[nodiscard]] std::expected<CodexUsageMapping, CodexError> codex_map_usage_response(
    const CodexResponse& usage, const CodexResponse* reset_credits, Timestamp now);

}  // namespace tallyfern::providers::codex
