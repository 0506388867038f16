#pragma once

// The Grok billing answer as the weekly credit window and the pay-as-you-go row, and the plan
// name from the settings answer.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/provider_error_enums.hpp"
#include "model/snapshot.hpp"

namespace tallyfern::providers::grok {

struct GrokBilling {
    std::vector<QuotaWindow> quotas;           // empty, or the one `weekly` window
    std::vector<StatusMetric> status_metrics;  // always the one `payAsYouGo` row
};

// A JSON number, or a text that reads whole as a decimal number, when finite.
std::optional<double> is_finite_number_value(const nlohmann::json& value);

// Expired for 401 and 403, RequestFailed for other statuses outside 2xx, InvalidResponse for a
// body without a readable `config.currentPeriod` or with an unreadable percent or cap.
[[nodiscard]] std::expected<GrokBilling, GrokError> map_grok_billing_config(
    const nlohmann::json& body, std::uint16_t status);

// The trimmed `subscription_tier_display` of a 2xx settings answer, when not blank.
std::optional<std::string> grok_plan(const nlohmann::json& body, std::uint16_t status);

}  // namespace tallyfern::providers::grok
