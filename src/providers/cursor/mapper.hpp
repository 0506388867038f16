#pragma once

// The Cursor answers as quota windows and value metrics: the current-period usage document with
// the credit grants and balance, and, for request-based, team and enterprise seats, the usage
// summary and request usage of the web service. Amounts arrive in cents and leave in dollars.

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

namespace tallyfern::providers::cursor {

inline constexpr std::uint64_t kDefaultPeriodSeconds = 2'592'000;
inline constexpr std::string_view kEnterpriseUnavailable =
    "Enterprise usage data unavailable. Try again later.";
inline constexpr std::string_view kTeamUnavailable =
    "Team request-based usage data unavailable. Try again later.";
inline constexpr std::string_view kRequestBasedUnavailable =
    "Cursor request-based usage data unavailable. Try again later.";

struct CursorMapping {
    std::vector<QuotaWindow> quotas;
    std::vector<ValueMetric> value_metrics;
    std::optional<std::string> plan;
};

struct CursorPeriodSummary {
    bool plan_usage_present = false;
    std::optional<double> limit;
    std::optional<double> total_percent_used;
    std::optional<std::string> limit_type;  // ASCII lower-case, not trimmed
    double pooled_limit = 0;
    bool enabled = true;
};

struct SpendAmounts {
    double used = 0;  // cents
    double limit = 0;
};

CursorPeriodSummary cursor_period_summary(const nlohmann::json& usage);

[[nodiscard]] std::expected<CursorMapping, CursorError> map_cursor_current_period(
    const nlohmann::json& usage, const std::optional<std::string>& plan,
    const std::optional<nlohmann::json>& credit_grants, double credit_balance_cents);

std::optional<SpendAmounts> cursor_spend_amounts(const nlohmann::json* value);
double cursor_on_demand_used(const nlohmann::json& spend_limit_usage, double limit,
                             double remaining);

QuotaWindow amount_quota_window(std::string_view id, std::string_view label, double used,
                                double limit, QuotaFormat format,
                                std::optional<Timestamp> resets_at, std::uint64_t period);
QuotaWindow percent_quota_window(std::string_view id, std::string_view label, double percent,
                                 std::optional<Timestamp> resets_at, std::uint64_t period);
ValueMetric dollar_value_metric(std::string_view id, std::string_view label, double dollars);
// Trimmed, inner runs of Unicode white space as one space; nothing when blank.
std::optional<std::string> collapse_whitespace(const std::optional<std::string>& text);

// The sentence to report when the request-based road yields nothing; nothing keeps the
// current-period road.
std::optional<std::string> cursor_request_based_notice(const nlohmann::json& usage,
                                                       const std::optional<std::string>& plan,
                                                       bool plan_request_failed);

[[nodiscard]] std::expected<CursorMapping, CursorError> map_cursor_request_based(
    const std::optional<nlohmann::json>& summary, const std::optional<nlohmann::json>& requests,
    const std::optional<std::string>& plan, const std::string& message);

[[nodiscard]] std::expected<CursorMapping, CursorError> map_cursor_request_usage(
    const nlohmann::json& requests, const std::optional<std::string>& plan,
    const std::string& message);

bool cursor_on_demand_entry(const nlohmann::json* value, std::optional<Timestamp> resets_at,
                            std::uint64_t period, std::vector<QuotaWindow>& quotas,
                            std::vector<ValueMetric>& values);

}  // namespace tallyfern::providers::cursor
