#include "providers/grok/billing.hpp"

#include <algorithm>
#include <cmath>

#include "model/number_text.hpp"
#include "model/text.hpp"
#include "model/timestamp.hpp"

namespace tallyfern::providers::grok {
namespace {

constexpr std::string_view kWeeklyType = "USAGE_PERIOD_TYPE_WEEKLY";

const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string_view> trimmed_text(const nlohmann::json* value) {
    if (value == nullptr || !value->is_string()) {
        return std::nullopt;
    }
    return trim_unicode(value->get_ref<const std::string&>());
}

std::optional<Timestamp> time_at(const nlohmann::json& object, const char* key) {
    const std::optional<std::string_view> text = trimmed_text(member(object, key));
    if (!text) {
        return std::nullopt;
    }
    const auto parsed = parse_rfc3339(*text);
    return parsed ? std::optional(*parsed) : std::nullopt;
}

// Absent gives 0; present but unreadable gives none.
std::optional<double> number_or_zero(const nlohmann::json& object, const char* key) {
    const nlohmann::json* value = member(object, key);
    return value == nullptr ? 0.0 : is_finite_number_value(*value);
}

std::string cap_amount(double cap) {
    if (cap == std::trunc(cap) && cap < 1e15) {
        return std::to_string(static_cast<std::int64_t>(cap));
    }
    std::string text = json::format_f64(cap);
    if (text.ends_with(".0")) {
        text.resize(text.size() - 2);
    }
    return text;
}

std::uint64_t whole_seconds_between(Timestamp start, Timestamp end) {
    std::int64_t seconds = end.seconds - start.seconds;
    if (end.nanos < start.nanos) {
        --seconds;
    }
    return static_cast<std::uint64_t>(seconds);
}

}  // namespace

std::optional<double> is_finite_number_value(const nlohmann::json& value) {
    std::optional<double> number;
    if (value.is_number()) {
        number = value.get<double>();
    } else if (value.is_string()) {
        number = json::parse_float_text(value.get_ref<const std::string&>());
    }
    if (number && std::isfinite(*number)) {
        return number;
    }
    return std::nullopt;
}

std::expected<GrokBilling, GrokError> map_grok_billing_config(const nlohmann::json& body,
                                                              std::uint16_t status) {
    if (status < 200 || status > 299) {
        if (status == 401 || status == 403) {
            return std::unexpected(GrokError::Expired);
        }
        return std::unexpected(GrokError(GrokError::RequestFailed, status));
    }
    const nlohmann::json* config = member(body, "config");
    const nlohmann::json* period = config == nullptr ? nullptr : member(*config, "currentPeriod");
    if (period == nullptr || !period->is_object()) {
        return std::unexpected(GrokError::InvalidResponse);
    }
    const std::optional<std::string_view> type = trimmed_text(member(*period, "type"));
    const std::optional<Timestamp> start = time_at(*period, "start");
    const std::optional<Timestamp> end = time_at(*period, "end");
    if (!type || type->empty() || !start || !end || *end <= *start) {
        return std::unexpected(GrokError::InvalidResponse);
    }
    const std::optional<double> used = number_or_zero(*config, "creditUsagePercent");
    if (!used) {
        return std::unexpected(GrokError::InvalidResponse);
    }
    std::optional<double> cap = 0.0;
    if (const nlohmann::json* on_demand = member(*config, "onDemandCap")) {
        if (!on_demand->is_object()) {
            return std::unexpected(GrokError::InvalidResponse);
        }
        cap = number_or_zero(*on_demand, "val");
    }
    if (!cap) {
        return std::unexpected(GrokError::InvalidResponse);
    }

    GrokBilling billing;
    StatusMetric row;
    row.id = "payAsYouGo";
    row.label = "Pay as you go";
    if (*cap > 0) {
        row.text = cap_amount(*cap) + " cap";
        row.tone = StatusTone::Positive;
    } else {
        row.text = "Disabled";
        row.tone = StatusTone::Neutral;
    }
    billing.status_metrics.push_back(std::move(row));
    if (*type == kWeeklyType) {
        QuotaWindow window;
        window.id = "weekly";
        window.label = "Weekly";
        window.used_percent = std::clamp(*used, 0.0, 100.0);
        window.resets_at = *end;
        window.period_seconds = whole_seconds_between(*start, *end);
        window.format = QuotaFormat::Percent;
        billing.quotas.push_back(std::move(window));
    }
    return billing;
}

std::optional<std::string> grok_plan(const nlohmann::json& body, std::uint16_t status) {
    if (status < 200 || status > 299) {
        return std::nullopt;
    }
    const std::optional<std::string_view> name =
        trimmed_text(member(body, "subscription_tier_display"));
    if (!name || name->empty()) {
        return std::nullopt;
    }
    return std::string(*name);
}

}  // namespace tallyfern::providers::grok
