#include "providers/openrouter/mapper.hpp"

#include <algorithm>
#include <array>

#include "model/json_lookup.hpp"
#include "providers/provider_helpers.hpp"

namespace tallyfern::providers::openrouter {
namespace {

struct Period {
    std::string_view id;
    std::string_view label;
    std::string_view field;
};

constexpr std::array<Period, 3> kPeriods{{
    {"today", "Today", "usage_daily"},
    {"week", "This Week", "usage_weekly"},
    {"month", "This Month", "usage_monthly"},
}};

}  // namespace

QuotaWindow make_limit_row(std::string_view id, std::string_view label, double used, double limit) {
    QuotaWindow window;
    window.id = std::string(id);
    window.label = std::string(label);
    window.used_value = used;
    window.limit_value = limit;
    window.used_percent = limit > 0 ? std::clamp(used / limit * 100.0, 0.0, 100.0) : 0.0;
    window.format = QuotaFormat::Dollars;
    window.period_seconds = 0;
    return window;
}

CreditsMapping openrouter_map_credits(const nlohmann::json& data) {
    CreditsMapping mapping;
    const std::optional<double> total_usage = json::finite_number_at_key(data, "total_usage");
    if (!total_usage) {
        return mapping;
    }
    const double used = std::max(*total_usage, 0.0);
    const double limit =
        std::max(json::finite_number_at_key(data, "total_credits").value_or(0.0), 0.0);
    if (limit > 0) {
        mapping.credits = make_limit_row("credits", "Credits", used, limit);
    }
    mapping.balance = value_metric_single("balance", "Balance", std::max(limit - used, 0.0));
    return mapping;
}

KeyMapping openrouter_map_key(const nlohmann::json& data) {
    KeyMapping mapping;
    for (const Period& period : kPeriods) {
        if (auto metric =
                openrouter_value_metric_from_field(data, period.field, period.id, period.label)) {
            mapping.periods.push_back(std::move(*metric));
        }
    }
    const std::optional<double> limit = json::finite_number_at_key(data, "limit");
    if (limit && *limit > 0) {
        const double usage = std::max(json::finite_number_at_key(data, "usage").value_or(0.0), 0.0);
        mapping.key_limit = make_limit_row("keyLimit", "Key Limit", usage, *limit);
    }
    if (data.is_object()) {
        const auto free_tier = data.find("is_free_tier");
        if (free_tier != data.end() && free_tier->is_boolean()) {
            mapping.plan = free_tier->get<bool>() ? "Free tier" : "Pay as you go";
        }
    }
    return mapping;
}

}  // namespace tallyfern::providers::openrouter
