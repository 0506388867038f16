#pragma once

// The Copilot user record and the organization billing summary as windows and values.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/snapshot.hpp"
#include "model/timestamp.hpp"

namespace tallyfern::providers::copilot {

// A boolean, a non-zero number, "1"/"true" and "0"/"false" in any ASCII case; else unknown.
std::optional<bool> json_truthy(const nlohmann::json* value);

// "individual_pro" gives "Individual Pro".
std::string format_copilot_plan(std::string_view plan);

std::optional<QuotaWindow> map_copilot_entitlements(const nlohmann::json& snapshot,
                                                    std::string_view id, std::string_view label,
                                                    std::string_view unit,
                                                    std::optional<Timestamp> resets_at);

std::optional<QuotaWindow> copilot_free_quota_window(std::string_view id, std::string_view label,
                                                     std::string_view unit,
                                                     const nlohmann::json* remaining,
                                                     const nlohmann::json* entitlement,
                                                     std::optional<Timestamp> resets_at);

// The windows and values of a record object, before the billing-by-token step.
struct CopilotRecord {
    std::optional<std::string> plan;
    std::vector<QuotaWindow> quotas;
    std::vector<ValueMetric> values;
    bool token_based_billing = false;
};
CopilotRecord map_copilot_record(const nlohmann::json& record);

// `orgCredits` and `orgSpend`, or nothing when no Copilot credit item is present.
std::optional<std::vector<ValueMetric>> copilot_map_org_billing(const nlohmann::json& body);

}  // namespace tallyfern::providers::copilot
