#pragma once

// The OpenRouter answers as windows and metrics. Numbers are read untrimmed: a padded number
// is no number here.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/snapshot.hpp"

namespace tallyfern::providers::openrouter {

struct CreditsMapping {
    std::optional<QuotaWindow> credits;
    std::optional<ValueMetric> balance;
};

struct KeyMapping {
    std::optional<QuotaWindow> key_limit;
    std::vector<ValueMetric> periods;  // today, week, month as present
    std::optional<std::string> plan;
};

// The "data" object of the credits answer: nothing without a finite total_usage; otherwise the
// balance, and the credits window when total_credits is above 0.
CreditsMapping openrouter_map_credits(const nlohmann::json& data);
// The "data" object of the key answer.
KeyMapping openrouter_map_key(const nlohmann::json& data);

// A dollars window of used against limit; usedPercent 0 for a limit of 0.
QuotaWindow make_limit_row(std::string_view id, std::string_view label, double used, double limit);

}  // namespace tallyfern::providers::openrouter
