#include "providers/cursor/mapper.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "model/json_lookup.hpp"
#include "model/text.hpp"
#include "model/utf8.hpp"

namespace tallyfern::providers::cursor {
namespace {

constexpr std::int64_t kMinMillis = days_from_civil(-262143, 1, 1) * 86'400'000;
constexpr std::int64_t kMaxMillis = (days_from_civil(262142, 12, 31) + 1) * 86'400'000 - 1;

const nlohmann::json* member(const nlohmann::json* object, std::string_view key) {
    if (object == nullptr || !object->is_object()) {
        return nullptr;
    }
    auto found = object->find(key);
    return found == object->end() ? nullptr : &*found;
}

std::optional<double> number(const nlohmann::json* object, std::string_view key) {
    if (object == nullptr || !object->is_object()) {
        return std::nullopt;
    }
    return json::finite_number_at_key(*object, key);
}

const std::string* text(const nlohmann::json* object, std::string_view key) {
    const nlohmann::json* value = member(object, key);
    return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

std::string plan_key(const std::optional<std::string>& plan) {
    return plan ? ascii_lowercase(trim_unicode(*plan)) : std::string();
}

std::optional<Timestamp> millis_time(double millis) {
    const double whole = std::trunc(millis);
    if (whole < static_cast<double>(kMinMillis) || whole > static_cast<double>(kMaxMillis)) {
        return std::nullopt;
    }
    return Timestamp::from_unix_millis(static_cast<std::int64_t>(whole));
}

std::uint64_t saturating_seconds(double seconds) {
    if (!(seconds > 0)) {
        return 0;
    }
    if (seconds >= 18'446'744'073'709'551'616.0) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return static_cast<std::uint64_t>(seconds);
}

std::optional<Timestamp> rfc3339(const std::string* value, bool trimmed) {
    if (value == nullptr) {
        return std::nullopt;
    }
    auto parsed = parse_rfc3339(trimmed ? trim_unicode(*value) : std::string_view(*value));
    if (!parsed) {
        return std::nullopt;
    }
    return *parsed;
}

std::optional<Timestamp> plus_default_period(std::optional<Timestamp> start) {
    if (!start) {
        return std::nullopt;
    }
    start->seconds += static_cast<std::int64_t>(kDefaultPeriodSeconds);
    return start;
}

}  // namespace

CursorPeriodSummary cursor_period_summary(const nlohmann::json& usage) {
    CursorPeriodSummary summary;
    const nlohmann::json* plan_usage = member(&usage, "planUsage");
    summary.plan_usage_present = plan_usage != nullptr && plan_usage->is_object();
    if (summary.plan_usage_present) {
        summary.limit = number(plan_usage, "limit");
        summary.total_percent_used = number(plan_usage, "totalPercentUsed");
    }
    const nlohmann::json* spend = member(&usage, "spendLimitUsage");
    if (const std::string* type = text(spend, "limitType")) {
        summary.limit_type = ascii_lowercase(*type);
    }
    summary.pooled_limit = number(spend, "pooledLimit").value_or(0);
    if (const nlohmann::json* enabled = member(&usage, "enabled");
        enabled != nullptr && enabled->is_boolean()) {
        summary.enabled = enabled->get<bool>();
    }
    return summary;
}

QuotaWindow amount_quota_window(std::string_view id, std::string_view label, double used,
                                double limit, QuotaFormat format,
                                std::optional<Timestamp> resets_at, std::uint64_t period) {
    QuotaWindow window;
    window.id = std::string(id);
    window.label = std::string(label);
    window.used_percent = limit > 0 ? std::clamp(used / limit * 100.0, 0.0, 100.0) : 0.0;
    window.used_value = used;
    window.limit_value = limit;
    window.format = format;
    if (format == QuotaFormat::Count) {
        window.unit = "requests";
    }
    window.resets_at = resets_at;
    window.period_seconds = period;
    return window;
}

QuotaWindow percent_quota_window(std::string_view id, std::string_view label, double percent,
                                 std::optional<Timestamp> resets_at, std::uint64_t period) {
    QuotaWindow window;
    window.id = std::string(id);
    window.label = std::string(label);
    window.used_percent = std::clamp(percent, 0.0, 100.0);
    window.format = QuotaFormat::Percent;
    window.resets_at = resets_at;
    window.period_seconds = period;
    return window;
}

ValueMetric dollar_value_metric(std::string_view id, std::string_view label, double dollars) {
    ValueMetric metric;
    metric.id = std::string(id);
    metric.label = std::string(label);
    MetricValue value;
    value.number = dollars;
    value.kind = ValueKind::Dollars;
    metric.values.push_back(std::move(value));
    return metric;
}

std::optional<std::string> collapse_whitespace(const std::optional<std::string>& input) {
    if (!input) {
        return std::nullopt;
    }
    const std::string_view source = *input;
    std::string out;
    bool pending_space = false;
    for (std::size_t pos = 0; pos < source.size();) {
        const utf8::Decoded decoded = utf8::decode(source, pos);
        const std::size_t step = decoded.length > 0 ? decoded.length : 1;
        if (decoded.length > 0 && is_unicode_white_space(decoded.cp)) {
            pending_space = !out.empty();
        } else {
            if (pending_space) {
                out.push_back(' ');
                pending_space = false;
            }
            out.append(source.substr(pos, step));
        }
        pos += step;
    }
    if (out.empty()) {
        return std::nullopt;
    }
    return out;
}

std::optional<SpendAmounts> cursor_spend_amounts(const nlohmann::json* value) {
    if (value == nullptr || !value->is_object()) {
        return std::nullopt;
    }
    if (const nlohmann::json* enabled = member(value, "enabled");
        enabled != nullptr && enabled->is_boolean() && !enabled->get<bool>()) {
        return std::nullopt;
    }
    const std::optional<double> limit = number(value, "limit");
    if (!limit || *limit <= 0) {
        return std::nullopt;
    }
    const double remaining = number(value, "remaining").value_or(*limit);
    const std::optional<double> used = number(value, "used");
    if (used && *used > 0) {
        return SpendAmounts{*used, *limit};
    }
    return SpendAmounts{std::max(*limit - remaining, 0.0), *limit};
}

double cursor_on_demand_used(const nlohmann::json& spend, double limit, double remaining) {
    std::vector<double> collected;
    for (std::string_view key : {"individualUsed", "pooledUsed"}) {
        if (auto value = number(&spend, key)) {
            collected.push_back(*value);
        }
    }
    for (const double value : collected) {
        if (value > 0) {
            return value;
        }
    }
    if (limit - remaining > 0) {
        return limit - remaining;
    }
    return collected.empty() ? 0.0 : collected.front();
}

std::expected<CursorMapping, CursorError> map_cursor_current_period(
    const nlohmann::json& usage, const std::optional<std::string>& plan,
    const std::optional<nlohmann::json>& credit_grants, double credit_balance_cents) {
    const CursorPeriodSummary summary = cursor_period_summary(usage);
    if (!summary.plan_usage_present || !summary.enabled) {
        return std::unexpected(CursorError(CursorError::NoActiveSubscription));
    }
    if (!summary.limit && !summary.total_percent_used) {
        return std::unexpected(CursorError(CursorError::TotalUsageLimitMissing));
    }
    const nlohmann::json* plan_usage = member(&usage, "planUsage");
    double used = 0;
    if (auto spend = number(plan_usage, "totalSpend")) {
        used = *spend;
    } else {
        used = summary.limit.value_or(0) - number(plan_usage, "remaining").value_or(0);
    }
    used = std::max(used, 0.0);
    double percent = 0;
    if (summary.total_percent_used) {
        percent = *summary.total_percent_used;
    } else if (summary.limit && *summary.limit > 0) {
        percent = used / *summary.limit * 100.0;
    }

    const std::optional<double> start = number(&usage, "billingCycleStart");
    const std::optional<double> end = number(&usage, "billingCycleEnd");
    const std::optional<Timestamp> resets_at = end ? millis_time(*end) : std::nullopt;
    const std::uint64_t period = start && end && *start < *end
                                     ? saturating_seconds(std::trunc((*end - *start) / 1000.0))
                                     : kDefaultPeriodSeconds;

    CursorMapping mapping;
    const std::string key = plan_key(plan);
    if (key == "team" || summary.limit_type == "team" || summary.pooled_limit > 0) {
        if (!summary.limit) {
            return std::unexpected(CursorError(CursorError::RequestBasedUnavailable, 0,
                                               std::string(kRequestBasedUnavailable)));
        }
        mapping.quotas.push_back(amount_quota_window("usage", "Total usage", used / 100,
                                                     *summary.limit / 100, QuotaFormat::Dollars,
                                                     resets_at, period));
    } else {
        mapping.quotas.push_back(
            percent_quota_window("usage", "Total usage", percent, resets_at, period));
    }
    if (auto auto_percent = number(plan_usage, "autoPercentUsed")) {
        mapping.quotas.push_back(
            percent_quota_window("auto", "Auto usage", *auto_percent, resets_at, period));
    }
    if (auto api_percent = number(plan_usage, "apiPercentUsed")) {
        mapping.quotas.push_back(
            percent_quota_window("api", "API usage", *api_percent, resets_at, period));
    }

    if (const nlohmann::json* spend = member(&usage, "spendLimitUsage");
        spend != nullptr && spend->is_object()) {
        const double limit = number(spend, "individualLimit")
                                 .or_else([&] { return number(spend, "pooledLimit"); })
                                 .value_or(0);
        const double remaining = number(spend, "individualRemaining")
                                     .or_else([&] { return number(spend, "pooledRemaining"); })
                                     .value_or(0);
        const double on_demand = cursor_on_demand_used(*spend, limit, remaining);
        if (limit > 0) {
            mapping.quotas.push_back(amount_quota_window("onDemand", "On-demand", on_demand / 100,
                                                         limit / 100, QuotaFormat::Dollars,
                                                         std::nullopt, kDefaultPeriodSeconds));
        } else if (on_demand > 0) {
            mapping.value_metrics.push_back(
                dollar_value_metric("onDemand", "On-demand", on_demand / 100));
        }
    }

    double total = 0;
    double spent = 0;
    if (credit_grants) {
        const nlohmann::json* has = member(&*credit_grants, "hasCreditGrants");
        const std::optional<double> cents = number(&*credit_grants, "totalCents");
        if (has != nullptr && has->is_boolean() && has->get<bool>() && cents && *cents > 0) {
            total = *cents;
            spent = number(&*credit_grants, "usedCents").value_or(0);
        }
    }
    total += credit_balance_cents;
    if (total > 0) {
        mapping.value_metrics.push_back(
            dollar_value_metric("credits", "Credits", std::max(total - spent, 0.0) / 100));
    }
    mapping.plan = collapse_whitespace(plan);
    return mapping;
}

std::optional<std::string> cursor_request_based_notice(const nlohmann::json& usage,
                                                       const std::optional<std::string>& plan,
                                                       bool plan_request_failed) {
    const CursorPeriodSummary summary = cursor_period_summary(usage);
    if (!summary.enabled) {
        return std::nullopt;
    }
    const std::string key = plan_key(plan);
    const bool lacking = !summary.plan_usage_present || !summary.limit;
    if (key == "enterprise" && lacking) {
        return std::string(kEnterpriseUnavailable);
    }
    if (key == "team" && lacking) {
        return std::string(kTeamUnavailable);
    }
    if (key.empty() && plan_request_failed && !summary.total_percent_used && lacking) {
        return std::string(kRequestBasedUnavailable);
    }
    const bool plan_usage_without_limit = summary.plan_usage_present && !summary.limit;
    if (summary.limit_type == "team") {
        return plan_usage_without_limit ? std::optional(std::string(kRequestBasedUnavailable))
                                        : std::nullopt;
    }
    if (summary.pooled_limit > 0 && plan_usage_without_limit) {
        return std::string(kRequestBasedUnavailable);
    }
    return std::nullopt;
}

bool cursor_on_demand_entry(const nlohmann::json* value, std::optional<Timestamp> resets_at,
                            std::uint64_t period, std::vector<QuotaWindow>& quotas,
                            std::vector<ValueMetric>& values) {
    if (value == nullptr) {
        return false;
    }
    if (const nlohmann::json* enabled = member(value, "enabled");
        enabled != nullptr && enabled->is_boolean() && !enabled->get<bool>()) {
        return false;
    }
    if (auto amounts = cursor_spend_amounts(value)) {
        quotas.push_back(amount_quota_window("onDemand", "On-demand", amounts->used / 100,
                                             amounts->limit / 100, QuotaFormat::Dollars, resets_at,
                                             period));
        return true;
    }
    if (auto used = number(value, "used"); used && *used > 0) {
        values.push_back(dollar_value_metric("onDemand", "On-demand", *used / 100));
        return true;
    }
    return false;
}

std::expected<CursorMapping, CursorError> map_cursor_request_based(
    const std::optional<nlohmann::json>& summary, const std::optional<nlohmann::json>& requests,
    const std::optional<std::string>& plan, const std::string& message) {
    const nlohmann::json* doc = summary ? &*summary : nullptr;
    const nlohmann::json* req = requests ? &*requests : nullptr;

    std::optional<Timestamp> resets_at;
    std::uint64_t period = kDefaultPeriodSeconds;
    const auto cycle_start = rfc3339(text(doc, "billingCycleStart"), true);
    const auto cycle_end = rfc3339(text(doc, "billingCycleEnd"), true);
    if (cycle_start && cycle_end && *cycle_start < *cycle_end) {
        resets_at = cycle_end;
        period = std::max<std::uint64_t>(
            static_cast<std::uint64_t>(cycle_end->seconds - cycle_start->seconds -
                                       (cycle_end->nanos < cycle_start->nanos ? 1 : 0)),
            1);
    } else {
        resets_at = plus_default_period(rfc3339(text(req, "startOfMonth"), true));
    }

    CursorMapping mapping;
    const nlohmann::json* gpt4 = member(req, "gpt-4");
    const std::optional<double> maximum = number(gpt4, "maxRequestUsage");
    if (maximum && *maximum > 0) {
        double used = number(gpt4, "numRequests")
                          .or_else([&] { return number(gpt4, "numRequestsTotal"); })
                          .value_or(0);
        used = std::max(used, 0.0);
        mapping.quotas.push_back(amount_quota_window("usage", "Total usage", used, *maximum,
                                                     QuotaFormat::Count, resets_at, period));
        mapping.quotas.push_back(amount_quota_window("requests", "Requests", used, *maximum,
                                                     QuotaFormat::Count, resets_at, period));
    } else {
        const nlohmann::json* individual = member(doc, "individualUsage");
        const nlohmann::json* team = member(doc, "teamUsage");
        const std::string* limit_type = text(doc, "limitType");
        std::optional<SpendAmounts> amounts;
        if (limit_type != nullptr && limit_type->size() == 4 &&
            ascii_iequals(*limit_type, "team")) {
            amounts = cursor_spend_amounts(member(team, "pooled"));
        }
        if (!amounts) {
            const nlohmann::json* plan_member = member(individual, "plan");
            if (auto percent = number(plan_member, "totalPercentUsed")) {
                mapping.quotas.push_back(
                    percent_quota_window("usage", "Total usage", *percent, resets_at, period));
            } else {
                amounts = cursor_spend_amounts(member(individual, "overall"));
                if (!amounts) {
                    amounts = cursor_spend_amounts(member(team, "pooled"));
                }
            }
        }
        if (amounts) {
            mapping.quotas.push_back(amount_quota_window("usage", "Total usage",
                                                         amounts->used / 100, amounts->limit / 100,
                                                         QuotaFormat::Dollars, resets_at, period));
        }
    }

    const nlohmann::json* plan_object = member(member(doc, "individualUsage"), "plan");
    if (plan_object != nullptr && plan_object->is_object()) {
        if (auto percent = number(plan_object, "autoPercentUsed")) {
            mapping.quotas.push_back(
                percent_quota_window("auto", "Auto usage", *percent, resets_at, period));
        }
        if (auto percent = number(plan_object, "apiPercentUsed")) {
            mapping.quotas.push_back(
                percent_quota_window("api", "API usage", *percent, resets_at, period));
        }
    }

    if (!cursor_on_demand_entry(member(member(doc, "individualUsage"), "onDemand"), resets_at,
                                period, mapping.quotas, mapping.value_metrics)) {
        cursor_on_demand_entry(member(member(doc, "teamUsage"), "onDemand"), resets_at, period,
                               mapping.quotas, mapping.value_metrics);
    }
    if (mapping.quotas.empty() && mapping.value_metrics.empty()) {
        return std::unexpected(CursorError(CursorError::RequestBasedUnavailable, 0, message));
    }
    mapping.plan = collapse_whitespace(plan);
    if (!mapping.plan) {
        if (const std::string* membership = text(doc, "membershipType")) {
            mapping.plan = collapse_whitespace(*membership);
        }
    }
    return mapping;
}

std::expected<CursorMapping, CursorError> map_cursor_request_usage(
    const nlohmann::json& requests, const std::optional<std::string>& plan,
    const std::string& message) {
    const nlohmann::json* gpt4 = member(&requests, "gpt-4");
    const std::optional<double> maximum = number(gpt4, "maxRequestUsage");
    if (!maximum || *maximum <= 0) {
        return std::unexpected(CursorError(CursorError::RequestBasedUnavailable, 0, message));
    }
    const double used = number(gpt4, "numRequests").value_or(0);
    const auto resets_at = plus_default_period(rfc3339(text(&requests, "startOfMonth"), false));
    CursorMapping mapping;
    mapping.quotas.push_back(amount_quota_window("requests", "Requests", used, *maximum,
                                                 QuotaFormat::Count, resets_at,
                                                 kDefaultPeriodSeconds));
    mapping.plan = collapse_whitespace(plan);
    return mapping;
}

}  // namespace tallyfern::providers::cursor
