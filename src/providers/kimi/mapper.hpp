#pragma once

// The Kimi usage answer as the five-hour and weekly windows and the membership level.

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

namespace tallyfern::providers::kimi {

struct KimiUsage {
    std::vector<QuotaWindow> quotas;  // session, weekly as present
    std::optional<std::string> plan;
};

// Unavailable when neither window can be read.
[[nodiscard]] std::expected<KimiUsage, KimiError> kimi_map_usage(const nlohmann::json& body);

// The length of a `limits` element's window in whole seconds (the largest value for 2^64 and
// more), or nothing.
std::optional<std::uint64_t> kimi_window_seconds(const nlohmann::json& element);

// An RFC 3339 text with its offset, in UTC; nothing for anything else.
std::optional<Timestamp> kimi_reset_time(const nlohmann::json* value);

// The membership level as words: "LEVEL_ALPHA_BETA" gives "Alpha Beta"; nothing when empty.
std::optional<std::string> kimi_plan_name(std::string_view level);

}  // namespace tallyfern::providers::kimi
