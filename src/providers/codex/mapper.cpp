#include "providers/codex/mapper.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "model/number_text.hpp"
#include "model/text.hpp"
#include "model/utf8.hpp"
#include "providers/provider_helpers.hpp"

namespace tallyfern::providers::codex {

namespace {

using Json = nlohmann::json;

constexpr std::uint64_t kSessionSeconds = 18'000;
constexpr std::uint64_t kWeeklySeconds = 604'800;
constexpr double kDollarsPerCredit = 0.04;
// The span of the date type: the years -262143 to 262142.
constexpr double kMinUnixSeconds = -8'334'601'228'800.0;
constexpr double kMaxUnixSeconds = 8'210'266'876'799.0;

enum class Position { Primary, Secondary };
enum class WindowKind { Session, Weekly };

struct Candidate {
    std::optional<double> used;
    const Json* window = nullptr;
    Position position;
};

const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) {
        return nullptr;
    }
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const Json* object_member(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    return value != nullptr && value->is_object() ? value : nullptr;
}

// A JSON number, or a text that is a decimal floating-point literal as a whole.
std::optional<double> read_number(const Json* value) {
    if (value == nullptr) {
        return std::nullopt;
    }
    if (value->is_number()) {
        return value->get<double>();
    }
    if (value->is_string()) {
        return json::parse_float_text(value->get_ref<const std::string&>());
    }
    return std::nullopt;
}

std::optional<double> read_finite(const Json* value) {
    auto number = read_number(value);
    if (!number || !std::isfinite(*number)) {
        return std::nullopt;
    }
    return number;
}

std::optional<double> read_header_number(const CodexResponse& response, const std::string& name) {
    auto it = response.headers.find(name);
    if (it == response.headers.end()) {
        return std::nullopt;
    }
    return json::parse_float_text(it->second);
}

std::optional<Timestamp> from_unix_seconds(double seconds) {
    if (!std::isfinite(seconds)) {
        return std::nullopt;
    }
    const double whole = std::floor(seconds);
    if (whole < kMinUnixSeconds || whole > kMaxUnixSeconds) {
        return std::nullopt;
    }
    auto nanos = static_cast<std::uint32_t>((seconds - whole) * 1e9);
    nanos = std::min<std::uint32_t>(nanos, 999'999'999);
    return Timestamp{static_cast<std::int64_t>(whole), nanos};
}

// now + seconds, counted in whole milliseconds (truncated toward zero); none outside the range.
std::optional<Timestamp> after_seconds(Timestamp now, double seconds) {
    const double millis = std::trunc(seconds * 1000.0);
    if (std::fabs(millis) > kMaxUnixSeconds * 1000.0) {
        return std::nullopt;
    }
    const auto total = static_cast<std::int64_t>(millis);
    std::int64_t whole = total / 1000;
    std::int64_t rest = total % 1000;
    if (rest < 0) {
        rest += 1000;
        whole -= 1;
    }
    std::int64_t nanos = static_cast<std::int64_t>(now.nanos) + rest * 1'000'000;
    std::int64_t result_seconds = now.seconds + whole + nanos / 1'000'000'000;
    nanos %= 1'000'000'000;
    if (static_cast<double>(result_seconds) < kMinUnixSeconds ||
        static_cast<double>(result_seconds) > kMaxUnixSeconds) {
        return std::nullopt;
    }
    return Timestamp{result_seconds, static_cast<std::uint32_t>(nanos)};
}

std::uint64_t saturating_seconds(double value) {
    value = std::max(value, 0.0);
    if (value >= 18446744073709551616.0) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return static_cast<std::uint64_t>(value);
}

std::optional<Candidate> make_candidate(const Json* rate_limit, std::string_view key,
                                        std::optional<double> fallback, Position position) {
    const Json* window = rate_limit != nullptr ? object_member(*rate_limit, key) : nullptr;
    if (window != nullptr) {
        auto used = read_finite(member(*window, "used_percent"));
        return Candidate{used ? used : fallback, window, position};
    }
    if (fallback) {
        return Candidate{fallback, nullptr, position};
    }
    return std::nullopt;
}

std::optional<WindowKind> class_of(const Candidate& candidate) {
    if (candidate.window == nullptr) {
        return std::nullopt;
    }
    auto seconds = read_finite(member(*candidate.window, "limit_window_seconds"));
    if (seconds == static_cast<double>(kSessionSeconds)) {
        return WindowKind::Session;
    }
    if (seconds == static_cast<double>(kWeeklySeconds)) {
        return WindowKind::Weekly;
    }
    return std::nullopt;
}

std::optional<QuotaWindow> read_rate_window(WindowKind kind, std::string_view id,
                                            std::string_view label,
                                            const std::vector<Candidate>& candidates,
                                            Timestamp now) {
    const Position position = kind == WindowKind::Session ? Position::Primary : Position::Secondary;
    const Candidate* picked = nullptr;
    for (const auto& candidate : candidates) {
        if (class_of(candidate) == kind) {
            picked = &candidate;
            break;
        }
    }
    if (picked == nullptr) {
        for (const auto& candidate : candidates) {
            if (!class_of(candidate) && candidate.position == position) {
                picked = &candidate;
                break;
            }
        }
    }
    if (picked == nullptr || !picked->used) {
        return std::nullopt;
    }
    QuotaWindow window;
    window.id = std::string(id);
    window.label = std::string(label);
    window.used_percent = *picked->used;
    window.format = QuotaFormat::Percent;
    window.period_seconds = kind == WindowKind::Session ? kSessionSeconds : kWeeklySeconds;
    if (picked->window != nullptr) {
        const Json& object = *picked->window;
        if (auto seconds = read_finite(member(object, "limit_window_seconds"))) {
            window.period_seconds = saturating_seconds(*seconds);
        }
        std::optional<Timestamp> resets;
        if (auto at = read_finite(member(object, "reset_at"))) {
            resets = from_unix_seconds(*at);
        }
        if (!resets) {
            if (auto after = read_finite(member(object, "reset_after_seconds"))) {
                resets = after_seconds(now, *after);
            }
        }
        window.resets_at = resets;
    }
    return window;
}

void map_rate_limit(std::vector<QuotaWindow>& out, const Json* rate_limit,
                    std::string_view first_id, std::string_view first_label,
                    std::string_view second_id, std::string_view second_label,
                    std::optional<double> primary_fallback,
                    std::optional<double> secondary_fallback, Timestamp now) {
    const Json* object = rate_limit != nullptr && rate_limit->is_object() ? rate_limit : nullptr;
    std::vector<Candidate> candidates;
    if (auto primary =
            make_candidate(object, "primary_window", primary_fallback, Position::Primary)) {
        candidates.push_back(*primary);
    }
    if (auto secondary =
            make_candidate(object, "secondary_window", secondary_fallback, Position::Secondary)) {
        candidates.push_back(*secondary);
    }
    if (auto first =
            read_rate_window(WindowKind::Session, first_id, first_label, candidates, now)) {
        out.push_back(std::move(*first));
    }
    if (auto second =
            read_rate_window(WindowKind::Weekly, second_id, second_label, candidates, now)) {
        out.push_back(std::move(*second));
    }
}

bool mentions_spark(const Json& element, std::string_view key) {
    const Json* value = member(element, key);
    return value != nullptr && value->is_string() &&
           ascii_lowercase(value->get_ref<const std::string&>()).find("spark") != std::string::npos;
}

std::optional<Timestamp> credit_expires_at(const Json& credit) {
    const Json* value = member(credit, "expires_at");
    if (value == nullptr) {
        return std::nullopt;
    }
    if (value->is_string()) {
        auto parsed = parse_rfc3339(value->get_ref<const std::string&>());
        return parsed ? std::optional<Timestamp>(*parsed) : std::nullopt;
    }
    if (value->is_number()) {
        auto seconds = value->get<double>();
        return std::isfinite(seconds) ? from_unix_seconds(seconds) : std::nullopt;
    }
    return std::nullopt;
}

std::vector<Timestamp> available_credit_expiries(const Json& credits) {
    std::vector<Timestamp> out;
    for (const auto& credit : credits) {
        const Json* status = member(credit, "status");
        if (status != nullptr && status->is_string() &&
            status->get_ref<const std::string&>() != "available") {
            continue;
        }
        if (auto expiry = credit_expires_at(credit)) {
            out.push_back(*expiry);
        }
    }
    std::stable_sort(out.begin(), out.end());
    return out;
}

std::optional<ValueMetric> reset_credits_metric(const Json& body, const CodexResponse* list) {
    const Json* source = nullptr;
    if (list != nullptr && net::is_success_status(list->status) && list->body.is_object() &&
        read_finite(member(list->body, "available_count"))) {
        source = &list->body;
    } else {
        source = object_member(body, "rate_limit_reset_credits");
    }
    if (source == nullptr) {
        return std::nullopt;
    }
    auto count = read_finite(member(*source, "available_count"));
    if (!count || *count < 0) {
        return std::nullopt;
    }
    ValueMetric metric;
    metric.id = "rateLimitResets";
    metric.label = "Rate Limit Resets";
    metric.values.push_back(MetricValue{std::floor(*count), ValueKind::Count, "available", false});
    const Json* credits = member(*source, "credits");
    if (credits != nullptr && credits->is_array()) {
        metric.expiries_at = available_credit_expiries(*credits);
    }
    return metric;
}

std::optional<ValueMetric> extra_usage_metric(const Json& body, const CodexResponse& usage) {
    const Json* credits = object_member(body, "credits");
    std::optional<double> balance;
    if (credits != nullptr) {
        balance = read_finite(member(*credits, "balance"));
        if (!balance) {
            const Json* has = member(*credits, "has_credits");
            if (has != nullptr && has->is_boolean() && !has->get<bool>()) {
                balance = 0.0;
            }
        }
    }
    if (!balance) {
        balance = read_header_number(usage, "x-codex-credits-balance");
    }
    if (!balance) {
        return std::nullopt;
    }
    const double amount = std::isnan(*balance) ? 0.0 : std::floor(std::max(*balance, 0.0));
    ValueMetric metric;
    metric.id = "credits";
    metric.label = "Extra Usage";
    metric.values.push_back(
        MetricValue{amount * kDollarsPerCredit, ValueKind::Dollars, std::nullopt, true});
    metric.values.push_back(MetricValue{amount, ValueKind::Count, "credits", false});
    return metric;
}

std::string capitalized(std::string_view piece) {
    if (piece.empty()) {
        return {};
    }
    const auto first = utf8::decode(piece, 0);
    if (first.length == 0) {
        return std::string(piece);
    }
    return upper_case_code_point(first.cp) + std::string(piece.substr(first.length));
}

std::optional<std::string> plan_of(const Json& body) {
    const Json* value = member(body, "plan_type");
    if (value == nullptr || !value->is_string()) {
        return std::nullopt;
    }
    const std::string_view trimmed = trim_unicode(value->get_ref<const std::string&>());
    if (trimmed.empty()) {
        return std::nullopt;
    }
    const std::string lower = ascii_lowercase(trimmed);
    if (lower == "pro") {
        return "Pro 20x";
    }
    if (lower == "prolite") {
        return "Pro 5x";
    }
    std::string out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = trimmed.find('_', start);
        if (start > 0) {
            out += ' ';
        }
        out +=
            capitalized(trimmed.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return out;
}

}  // namespace

std::expected<CodexUsageMapping, CodexError> codex_map_usage_response(
    const CodexResponse& usage, const CodexResponse* reset_credits, Timestamp now) {
    if (usage.status == 401 || usage.status == 403) {
        return std::unexpected(CodexError::TokenExpired);
    }
    if (!net::is_success_status(usage.status)) {
        return std::unexpected(CodexError(CodexError::RequestFailed, usage.status));
    }
    const Json& body = usage.body;
    if (!body.is_object()) {
        return std::unexpected(CodexError::InvalidResponse);
    }
    CodexUsageMapping mapping;
    map_rate_limit(mapping.quotas, member(body, "rate_limit"), "session", "Session", "weekly",
                   "Weekly", read_header_number(usage, "x-codex-primary-used-percent"),
                   read_header_number(usage, "x-codex-secondary-used-percent"), now);

    if (const Json* extra = member(body, "additional_rate_limits");
        extra != nullptr && extra->is_array()) {
        for (const auto& element : *extra) {
            if (mentions_spark(element, "limit_name") ||
                mentions_spark(element, "metered_feature")) {
                map_rate_limit(mapping.quotas, member(element, "rate_limit"), "spark", "Spark",
                               "sparkWeekly", "Spark Weekly", std::nullopt, std::nullopt, now);
                break;
            }
        }
    }

    if (const Json* spend = object_member(body, "spend_control")) {
        if (const Json* limit_object = object_member(*spend, "individual_limit")) {
            auto used = read_finite(member(*limit_object, "used"));
            auto limit = read_finite(member(*limit_object, "limit"));
            if (used && *used >= 0 && limit && *limit > 0) {
                QuotaWindow window;
                window.id = "creditLimit";
                window.label = "Credit Limit";
                window.used_percent = std::clamp(*used / *limit * 100.0, 0.0, 100.0);
                window.used_value = *used;
                window.limit_value = *limit;
                window.period_seconds = 0;
                if (auto at = read_finite(member(*limit_object, "reset_at"))) {
                    window.resets_at = from_unix_seconds(*at);
                }
                window.unit = "credits";
                window.format = QuotaFormat::Percent;
                mapping.quotas.push_back(std::move(window));
            }
        }
    }

    if (auto resets = reset_credits_metric(body, reset_credits)) {
        mapping.value_metrics.push_back(std::move(*resets));
    }
    if (auto extra = extra_usage_metric(body, usage)) {
        mapping.value_metrics.push_back(std::move(*extra));
    }
    mapping.plan = plan_of(body);
    // An answer of which nothing could be read is no reading.
    if (mapping.quotas.empty() && mapping.value_metrics.empty() && !mapping.plan) {
        return std::unexpected(CodexError::InvalidResponse);
    }
    return mapping;
}

}  // namespace tallyfern::providers::codex
