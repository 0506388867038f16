#include "providers/copilot/mapper.hpp"

#include <algorithm>
#include <cmath>

#include "model/text.hpp"
#include "providers/apikey/json_numbers.hpp"
#include "providers/provider_helpers.hpp"

namespace tallyfern::providers::copilot {

namespace {

using nlohmann::json;

constexpr std::uint64_t kPeriodSeconds = 2'592'000;

std::optional<double> finite_number(const json* value) {
    if (value == nullptr) {
        return std::nullopt;
    }
    auto n = apikey::number_trimmed(*value);
    if (!n || !std::isfinite(*n)) {
        return std::nullopt;
    }
    return n;
}

const json* at(const json& object, std::string_view key) {
    return apikey::member(object, key);
}

QuotaWindow window_base(std::string_view id, std::string_view label,
                        std::optional<Timestamp> resets_at) {
    QuotaWindow w;
    w.id = std::string(id);
    w.label = std::string(label);
    w.resets_at = resets_at;
    w.period_seconds = kPeriodSeconds;
    return w;
}

std::optional<Timestamp> reset_time(const json* value) {
    if (value == nullptr || !value->is_string()) {
        return std::nullopt;
    }
    const std::string_view text = trim_unicode(value->get_ref<const std::string&>());
    if (auto t = parse_rfc3339(text)) {
        return *t;
    }
    // "%Y-%m-%d" at midnight UTC.
    const auto digits = [&](std::size_t from, std::size_t count) {
        unsigned value = 0;
        for (std::size_t i = from; i < from + count; ++i) {
            if (text[i] < '0' || text[i] > '9') {
                return std::optional<unsigned>();
            }
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
        }
        return std::optional<unsigned>(value);
    };
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
        return std::nullopt;
    }
    const auto y = digits(0, 4);
    const auto m = digits(5, 2);
    const auto d = digits(8, 2);
    if (!y || !m || !d || *m < 1 || *m > 12 || *d < 1 || *d > 31) {
        return std::nullopt;
    }
    const auto days = days_from_civil(*y, *m, *d);
    const CivilDate back = civil_from_days(days);
    if (back.month != *m || back.day != *d) {
        return std::nullopt;
    }
    return Timestamp::from_unix_seconds(days * 86'400);
}

}  // namespace

std::optional<bool> json_truthy(const json* value) {
    if (value == nullptr) {
        return std::nullopt;
    }
    if (value->is_boolean()) {
        return value->get<bool>();
    }
    if (value->is_number()) {
        return value->get<double>() != 0;
    }
    if (value->is_string()) {
        const std::string lowered =
            ascii_lowercase(trim_unicode(value->get_ref<const std::string&>()));
        if (lowered == "1" || lowered == "true") {
            return true;
        }
        if (lowered == "0" || lowered == "false") {
            return false;
        }
    }
    return std::nullopt;
}

std::string format_copilot_plan(std::string_view plan) {
    std::string out;
    for (const std::string& word : title_case_words(trim_unicode(plan))) {
        if (!out.empty()) {
            out.push_back(' ');
        }
        out += word;
    }
    return out;
}

std::optional<QuotaWindow> map_copilot_entitlements(const json& snapshot, std::string_view id,
                                                    std::string_view label, std::string_view unit,
                                                    std::optional<Timestamp> resets_at) {
    if (!snapshot.is_object()) {
        return std::nullopt;
    }
    const auto e = finite_number(at(snapshot, "entitlement"));
    auto r = finite_number(at(snapshot, "remaining"));
    if (!r) {
        r = finite_number(at(snapshot, "quota_remaining"));
    }
    if (json_truthy(at(snapshot, "unlimited")) == true) {
        return std::nullopt;
    }
    if ((e && (*e == -1 || *e == 0)) || (r && *r == -1)) {
        return std::nullopt;
    }
    std::optional<double> used;
    if (auto p = finite_number(at(snapshot, "percent_remaining"))) {
        used = std::clamp(100 - *p, 0.0, 100.0);
    } else if (e && r && *e > 0) {
        used = std::clamp(100 - *r / *e * 100, 0.0, 100.0);
    }
    if (!used) {
        return std::nullopt;
    }
    QuotaWindow w = window_base(id, label, resets_at);
    w.used_percent = *used;
    if (e && r && *e > 0 && *r >= 0) {
        w.used_value = std::max(*e - *r, 0.0);
        w.limit_value = *e;
        w.unit = std::string(unit);
        w.format = QuotaFormat::Count;
    } else {
        w.format = QuotaFormat::Percent;
    }
    return w;
}

std::optional<QuotaWindow> copilot_free_quota_window(std::string_view id, std::string_view label,
                                                     std::string_view unit, const json* remaining,
                                                     const json* entitlement,
                                                     std::optional<Timestamp> resets_at) {
    const auto e = finite_number(entitlement);
    const auto r = finite_number(remaining);
    if (!e || *e <= 0 || !r || *r < 0) {
        return std::nullopt;
    }
    const double used = std::max(*e - *r, 0.0);
    QuotaWindow w = window_base(id, label, resets_at);
    w.used_percent = std::min(100.0, used / *e * 100);
    w.used_value = used;
    w.limit_value = *e;
    w.unit = std::string(unit);
    w.format = QuotaFormat::Count;
    return w;
}

CopilotRecord map_copilot_record(const json& record) {
    CopilotRecord out;
    if (const json* plan = at(record, "copilot_plan"); plan != nullptr && plan->is_string()) {
        if (!is_blank(plan->get_ref<const std::string&>())) {
            out.plan = format_copilot_plan(plan->get_ref<const std::string&>());
        }
    }
    auto resets = reset_time(at(record, "quota_reset_date"));
    if (!resets) {
        resets = reset_time(at(record, "limited_user_reset_date"));
    }
    if (const json* snaps = at(record, "quota_snapshots"); snaps != nullptr && snaps->is_object()) {
        const json* premium = at(*snaps, "premium_interactions");
        if (premium == nullptr) {
            premium = at(*snaps, "premium_requests");
        }
        if (premium != nullptr) {
            if (auto w =
                    map_copilot_entitlements(*premium, "premium", "Credits", "credits", resets)) {
                out.quotas.push_back(std::move(*w));
                if (premium->is_object() &&
                    json_truthy(at(*premium, "overage_permitted")) == true) {
                    double count = finite_number(at(*premium, "overage_count")).value_or(0);
                    MetricValue v;
                    v.number = std::max(count, 0.0);
                    v.kind = ValueKind::Count;
                    v.label = "credits";
                    out.values.push_back(ValueMetric{"extra", "Extra Usage", {v}, {}});
                }
            }
        }
        if (const json* chat = at(*snaps, "chat")) {
            if (auto w = map_copilot_entitlements(*chat, "chat", "Chat", "requests", resets)) {
                out.quotas.push_back(std::move(*w));
            }
        }
        if (const json* comp = at(*snaps, "completions")) {
            if (auto w = map_copilot_entitlements(*comp, "completions", "Completions",
                                                  "completions", resets)) {
                out.quotas.push_back(std::move(*w));
            }
        }
    }
    if (out.quotas.empty() && out.values.empty()) {
        const json* limited = at(record, "limited_user_quotas");
        const json* monthly = at(record, "monthly_quotas");
        const auto under = [](const json* object, std::string_view key) -> const json* {
            return object != nullptr && object->is_object() ? at(*object, key) : nullptr;
        };
        if (auto w = copilot_free_quota_window("chat", "Chat", "requests", under(limited, "chat"),
                                               under(monthly, "chat"), resets)) {
            out.quotas.push_back(std::move(*w));
        }
        if (auto w = copilot_free_quota_window("completions", "Completions", "completions",
                                               under(limited, "completions"),
                                               under(monthly, "completions"), resets)) {
            out.quotas.push_back(std::move(*w));
        }
    }
    out.token_based_billing = json_truthy(at(record, "token_based_billing")) == true;
    return out;
}

std::optional<std::vector<ValueMetric>> copilot_map_org_billing(const json& body) {
    const json* items = at(body, "usageItems");
    if (items == nullptr || !items->is_array() || items->empty()) {
        return std::nullopt;
    }
    bool counted = false;
    double gross = 0;
    double net = 0;
    const auto positive = [](const json* v) {
        const auto n = finite_number(v);
        return n && *n > 0 ? *n : 0.0;
    };
    for (const json& item : *items) {
        const json* product = at(item, "product");
        const json* unit = at(item, "unitType");
        if (product == nullptr || !product->is_string() || unit == nullptr || !unit->is_string()) {
            continue;
        }
        const std::string unit_text =
            ascii_lowercase(trim_unicode(unit->get_ref<const std::string&>()));
        if (!ascii_iequals(trim_unicode(product->get_ref<const std::string&>()), "copilot") ||
            (unit_text != "ai-credits" && unit_text != "ai-units")) {
            continue;
        }
        counted = true;
        gross += positive(at(item, "grossQuantity"));
        net += positive(at(item, "netAmount"));
    }
    if (!counted) {
        return std::nullopt;
    }
    MetricValue credits;
    credits.number = gross;
    credits.kind = ValueKind::Count;
    credits.label = "credits";
    MetricValue spend;
    spend.number = net;
    spend.kind = ValueKind::Dollars;
    return std::vector<ValueMetric>{ValueMetric{"orgCredits", "Org Credits", {credits}, {}},
                                    ValueMetric{"orgSpend", "Org Spend", {spend}, {}}};
}

}  // namespace tallyfern::providers::copilot
