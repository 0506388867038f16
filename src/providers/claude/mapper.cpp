#include "providers/claude/mapper.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "model/number_text.hpp"
#include "model/text.hpp"
#include "model/utf8.hpp"
#include "providers/provider_helpers.hpp"

namespace tallyfern::providers::claude {

namespace {

using Json = nlohmann::json;

constexpr std::uint64_t kSessionSeconds = 18'000;
constexpr std::uint64_t kWeekSeconds = 604'800;
// The span of the date type in Unix milliseconds: the years -262143 to 262142.
constexpr std::int64_t kMinUnixMillis = -8'334'601'228'800'000;
constexpr std::int64_t kMaxUnixMillis = 8'210'266'876'799'999;

const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) {
        return nullptr;
    }
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// x truncated toward zero, saturating at the limits of i64; NaN gives 0.
std::int64_t saturate(double x) {
    if (std::isnan(x)) {
        return 0;
    }
    if (x >= 9'223'372'036'854'775'807.0) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (x <= -9'223'372'036'854'775'808.0) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(x);
}

std::optional<Timestamp> from_naive(std::string_view text) {
    // "%Y-%m-%dT%H:%M:%S%.f": the RFC 3339 form with "T" and without an offset.
    if (text.size() < 19 || text[10] != 'T') {
        return std::nullopt;
    }
    const char last = text.back();
    if (last < '0' || last > '9') {
        return std::nullopt;
    }
    auto parsed = parse_rfc3339(std::string(text) + "Z");
    if (!parsed) {
        return std::nullopt;
    }
    return *parsed;
}

bool is_ascii_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The first tier piece "<n>x" (n a u32, an optional "+" before it), as written.
std::optional<std::string_view> tier_multiplier(std::string_view tier) {
    std::size_t pos = 0;
    while (pos < tier.size()) {
        while (pos < tier.size() && !is_ascii_alnum(tier[pos]) && tier[pos] != '+') {
            ++pos;
        }
        const std::size_t start = pos;
        while (pos < tier.size() && (is_ascii_alnum(tier[pos]) || tier[pos] == '+')) {
            ++pos;
        }
        const std::string_view piece = tier.substr(start, pos - start);
        if (piece.size() < 2 || piece.back() != 'x') {
            continue;
        }
        std::string_view number = piece.substr(0, piece.size() - 1);
        if (number.front() == '+') {
            number.remove_prefix(1);
        }
        std::uint32_t value = 0;
        const auto read = std::from_chars(number.data(), number.data() + number.size(), value);
        if (!number.empty() && read.ec == std::errc() &&
            read.ptr == number.data() + number.size()) {
            return piece;
        }
    }
    return std::nullopt;
}

// The words of a text split at runs of Unicode white space.
std::vector<std::string_view> words_of(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    std::size_t start = 0;
    while (pos < text.size()) {
        const utf8::Decoded decoded = utf8::decode(text, pos);
        const bool space = decoded.length > 0 && is_unicode_white_space(decoded.cp);
        const std::size_t step = decoded.length > 0 ? decoded.length : 1;
        if (space) {
            if (pos > start) {
                words.push_back(text.substr(start, pos - start));
            }
            start = pos + step;
        }
        pos += step;
    }
    if (pos > start) {
        words.push_back(text.substr(start, pos - start));
    }
    return words;
}

void extra_usage(const Json& body, ClaudeUsageMapping& mapping) {
    const Json* extra = member(body, "extra_usage");
    if (extra == nullptr || !extra->is_object()) {
        return;
    }
    const Json* enabled = member(*extra, "is_enabled");
    if (enabled == nullptr || !enabled->is_boolean() || !enabled->get<bool>()) {
        return;
    }
    const Json* used_value = member(*extra, "used_credits");
    auto used = used_value != nullptr ? claude_read_percent(*used_value) : std::nullopt;
    if (!used || !std::isfinite(*used)) {
        return;
    }
    const double spent = *used / 100;
    const Json* limit_value = member(*extra, "monthly_limit");
    auto limit = limit_value != nullptr ? claude_read_percent(*limit_value) : std::nullopt;
    if (limit && std::isfinite(*limit) && *limit / 100 > 0) {
        const double cap = *limit / 100;
        QuotaWindow window;
        window.id = "extra";
        window.label = "Extra Usage";
        window.used_percent = std::clamp(spent / cap * 100, 0.0, 100.0);
        window.period_seconds = 0;
        window.format = QuotaFormat::Dollars;
        window.used_value = spent;
        window.limit_value = cap;
        mapping.quotas.push_back(std::move(window));
        return;
    }
    if (spent > 0) {
        ValueMetric metric;
        metric.id = "extra";
        metric.label = "Extra Usage";
        metric.values.push_back(MetricValue{spent, ValueKind::Dollars, "spent", false});
        mapping.value_metrics.push_back(std::move(metric));
    }
}

void fable_window(const Json& body, ClaudeUsageMapping& mapping) {
    const Json* limits = member(body, "limits");
    if (limits == nullptr || !limits->is_array()) {
        return;
    }
    for (const auto& element : *limits) {
        const Json* kind = member(element, "kind");
        if (kind == nullptr || *kind != "weekly_scoped") {
            continue;
        }
        const Json* scope = member(element, "scope");
        const Json* model = scope != nullptr ? member(*scope, "model") : nullptr;
        const Json* name = model != nullptr ? member(*model, "display_name") : nullptr;
        if (name == nullptr || *name != "Fable") {
            continue;
        }
        const Json* percent = member(element, "percent");
        const Json* resets = member(element, "resets_at");
        claude_make_quota_window(
            mapping.quotas, "fable", "Fable",
            percent != nullptr ? claude_read_percent(*percent) : std::nullopt,
            resets != nullptr ? claude_parse_reset_time(*resets) : std::nullopt, kWeekSeconds);
        return;
    }
}

}  // namespace

std::optional<double> claude_read_percent(const Json& value) {
    if (value.is_number()) {
        return value.get<double>();
    }
    if (value.is_string()) {
        return json::parse_float_text(value.get_ref<const std::string&>());
    }
    return std::nullopt;
}

std::optional<Timestamp> claude_parse_reset_time(const Json& value) {
    if (value.is_number()) {
        const double x = value.get<double>();
        const std::int64_t millis =
            std::fabs(x) < 10'000'000'000.0 ? saturate(x * 1000) : saturate(x);
        if (millis < kMinUnixMillis || millis > kMaxUnixMillis) {
            return std::nullopt;
        }
        return Timestamp::from_unix_millis(millis);
    }
    if (!value.is_string()) {
        return std::nullopt;
    }
    const std::string_view text = trim_unicode(value.get_ref<const std::string&>());
    if (auto parsed = parse_rfc3339(text)) {
        return *parsed;
    }
    return from_naive(text);
}

void claude_make_quota_window(std::vector<QuotaWindow>& quotas, std::string_view id,
                              std::string_view label, std::optional<double> percent,
                              std::optional<Timestamp> resets_at, std::uint64_t period_seconds) {
    if (!percent || !std::isfinite(*percent)) {
        return;
    }
    QuotaWindow window;
    window.id = std::string(id);
    window.label = std::string(label);
    window.used_percent = *percent;
    window.resets_at = resets_at;
    window.period_seconds = period_seconds;
    window.format = QuotaFormat::Percent;
    quotas.push_back(std::move(window));
}

void claude_read_usage_window(std::vector<QuotaWindow>& quotas, std::string_view id,
                              std::string_view label, const Json* value,
                              std::uint64_t period_seconds) {
    if (value == nullptr || !value->is_object()) {
        return;
    }
    const Json* utilization = member(*value, "utilization");
    const Json* resets = member(*value, "resets_at");
    claude_make_quota_window(
        quotas, id, label,
        utilization != nullptr ? claude_read_percent(*utilization) : std::nullopt,
        resets != nullptr ? claude_parse_reset_time(*resets) : std::nullopt, period_seconds);
}

std::string claude_capitalize_word(std::string_view word) {
    if (word.empty()) {
        return {};
    }
    const utf8::Decoded first = utf8::decode(word, 0);
    if (first.length == 0) {
        return std::string(word);  // not UTF-8: kept as it is
    }
    return upper_case_code_point(first.cp) + std::string(word.substr(first.length));
}

std::optional<std::string> claude_plan(const ClaudeOAuth& oauth) {
    if (!oauth.subscription_type) {
        return std::nullopt;
    }
    const std::string lowered = ascii_lowercase(trim_unicode(*oauth.subscription_type));
    if (lowered.empty()) {
        return std::nullopt;
    }
    std::string plan;
    for (auto word : words_of(lowered)) {
        if (!plan.empty()) {
            plan += ' ';
        }
        plan += claude_capitalize_word(word);
    }
    if (oauth.rate_limit_tier) {
        if (auto multiplier = tier_multiplier(*oauth.rate_limit_tier)) {
            plan += ' ';
            plan += *multiplier;
        }
    }
    return plan;
}

std::expected<ClaudeUsageMapping, ClaudeError> map_claude_usage(std::uint16_t status,
                                                                const Json& body,
                                                                const ClaudeLoginCandidate& login) {
    if (status == 401 || status == 403) {
        return std::unexpected(ClaudeError(ClaudeError::TokenExpired));
    }
    if (status < 200 || status > 299) {
        return std::unexpected(ClaudeError(ClaudeError::RequestFailed, status));
    }
    if (!body.is_object()) {
        return std::unexpected(ClaudeError(ClaudeError::InvalidResponse));
    }
    ClaudeUsageMapping mapping;
    claude_read_usage_window(mapping.quotas, "session", "Session", member(body, "five_hour"),
                             kSessionSeconds);
    claude_read_usage_window(mapping.quotas, "weekly", "Weekly", member(body, "seven_day"),
                             kWeekSeconds);
    claude_read_usage_window(mapping.quotas, "sonnet", "Sonnet", member(body, "seven_day_sonnet"),
                             kWeekSeconds);
    fable_window(body, mapping);
    extra_usage(body, mapping);
    // An answer of which nothing could be read is no reading: an extra-usage switch alone still
    // is one (a plan without limits shown).
    const Json* extra = member(body, "extra_usage");
    const Json* enabled = extra != nullptr ? member(*extra, "is_enabled") : nullptr;
    if (mapping.quotas.empty() && mapping.value_metrics.empty() &&
        (enabled == nullptr || !enabled->is_boolean())) {
        return std::unexpected(ClaudeError(ClaudeError::InvalidResponse));
    }
    mapping.plan = claude_plan(login.oauth);
    return mapping;
}

}  // namespace tallyfern::providers::claude
