#pragma once

// The z.ai quota and subscription answers as the session, weekly and web-search windows and
// the plan name.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/provider_error_enums.hpp"
#include "model/snapshot.hpp"

namespace tallyfern::providers::zai {

// Whether the quota answer says that no coding plan is active: "success" false and a "msg"
// mentioning "coding plan" in any ASCII letter case.
bool zai_check_envelope(const nlohmann::json& quota_body);

struct ZaiLimits {
    std::vector<QuotaWindow> quotas;  // session, weekly, webSearches as present
    std::optional<std::string> plan;
};

// Unavailable when the quota body is not {"data": {"limits": [objects...]}} or an element
// taking part is unreadable; the subscription body only gives the plan name.
[[nodiscard]] std::expected<ZaiLimits, ZaiError> zai_map_limits(
    const nlohmann::json& quota_body, const nlohmann::json* subscription_body);

}  // namespace tallyfern::providers::zai
