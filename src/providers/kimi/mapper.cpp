#include "providers/kimi/mapper.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "model/text.hpp"
#include "providers/apikey/json_numbers.hpp"
#include "providers/provider_helpers.hpp"

namespace tallyfern::providers::kimi {
namespace {

using apikey::finite_trimmed_at;
using apikey::member;

constexpr std::uint64_t kSessionSeconds = 18'000;
constexpr double kTwoTo64 = 18'446'744'073'709'551'616.0;

// The full Unicode lower-case form of one code point, as UTF-8.
std::string lower_case_code_point(UChar32 code_point) {
    std::array<UChar, 2> source{};
    std::int32_t source_length = 0;
    U16_APPEND_UNSAFE(source.data(), source_length, code_point);
    std::array<UChar, 16> lower{};
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t lower_length = u_strToLower(lower.data(), static_cast<std::int32_t>(lower.size()),
                                             source.data(), source_length, "", &status);
    if (U_FAILURE(status)) {
        std::copy(source.begin(), source.begin() + source_length, lower.begin());
        lower_length = source_length;
    }
    std::string out;
    for (std::int32_t i = 0; i < lower_length;) {
        UChar32 c = 0;
        U16_NEXT(lower.data(), i, lower_length, c);
        std::array<std::uint8_t, 4> utf8{};
        std::int32_t n = 0;
        U8_APPEND_UNSAFE(utf8.data(), n, c);
        out.append(reinterpret_cast<const char*>(utf8.data()), static_cast<std::size_t>(n));
    }
    return out;
}

// A non-empty object member, or nullptr.
const nlohmann::json* non_empty_object(const nlohmann::json& parent, std::string_view key) {
    const nlohmann::json* value = member(parent, key);
    return value != nullptr && value->is_object() && !value->empty() ? value : nullptr;
}

std::optional<double> non_negative(const nlohmann::json& object, std::string_view key) {
    const std::optional<double> number = finite_trimmed_at(object, key);
    if (!number || *number < 0) {
        return std::nullopt;
    }
    return number;
}

QuotaWindow percent_window(std::string_view id, std::string_view label, double used_percent,
                           std::uint64_t period, std::optional<Timestamp> resets_at) {
    QuotaWindow window;
    window.id = std::string(id);
    window.label = std::string(label);
    window.used_percent = used_percent;
    window.period_seconds = period;
    window.resets_at = resets_at;
    window.format = QuotaFormat::Percent;
    return window;
}

std::optional<QuotaWindow> session_window(const nlohmann::json& body) {
    const nlohmann::json* limits = member(body, "limits");
    if (limits == nullptr || !limits->is_array()) {
        return std::nullopt;
    }
    const auto& elements = limits->get_ref<const nlohmann::json::array_t&>();
    const auto found = std::find_if(elements.begin(), elements.end(), [](const nlohmann::json& e) {
        return kimi_window_seconds(e) == kSessionSeconds;
    });
    if (found == elements.end()) {
        return std::nullopt;
    }
    const nlohmann::json* detail = non_empty_object(*found, "detail");
    if (detail == nullptr) {
        return std::nullopt;
    }
    const std::optional<double> limit = non_negative(*detail, "limit");
    const std::optional<double> remaining = non_negative(*detail, "remaining");
    if (!limit || !remaining) {
        return std::nullopt;
    }
    const double used = std::max(*limit - *remaining, 0.0);
    const double percent = *limit > 0 ? std::min(used / *limit * 100.0, 100.0) : 0.0;
    return percent_window("session", "Session", percent, kSessionSeconds,
                          kimi_reset_time(member(*detail, "resetTime")));
}

std::optional<QuotaWindow> weekly_window(const nlohmann::json& body) {
    const nlohmann::json* usage = non_empty_object(body, "usage");
    if (usage == nullptr) {
        return std::nullopt;
    }
    const std::optional<double> limit = non_negative(*usage, "limit");
    const std::optional<double> used = non_negative(*usage, "used");
    if (!limit || !used) {
        return std::nullopt;
    }
    const double percent = *limit > 0 ? std::clamp(*used / *limit * 100.0, 0.0, 100.0) : 0.0;
    return percent_window("weekly", "Weekly", percent, 604'800,
                          kimi_reset_time(member(*usage, "resetTime")));
}

}  // namespace

std::optional<std::uint64_t> kimi_window_seconds(const nlohmann::json& element) {
    const nlohmann::json* window = member(element, "window");
    if (window == nullptr) {
        return std::nullopt;
    }
    const std::optional<double> duration = finite_trimmed_at(*window, "duration");
    if (!duration || *duration <= 0) {
        return std::nullopt;
    }
    const nlohmann::json* unit = member(*window, "timeUnit");
    if (unit == nullptr || !unit->is_string()) {
        return std::nullopt;
    }
    const std::string& name = unit->get_ref<const std::string&>();
    double seconds = 0;
    if (name == "TIME_UNIT_SECOND") {
        seconds = 1;
    } else if (name == "TIME_UNIT_MINUTE") {
        seconds = 60;
    } else if (name == "TIME_UNIT_HOUR") {
        seconds = 3'600;
    } else {
        return std::nullopt;
    }
    const double length = *duration * seconds;
    if (length >= kTwoTo64) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return static_cast<std::uint64_t>(length);
}

std::optional<Timestamp> kimi_reset_time(const nlohmann::json* value) {
    if (value == nullptr || !value->is_string()) {
        return std::nullopt;
    }
    auto parsed = parse_rfc3339(value->get_ref<const std::string&>());
    if (!parsed) {
        return std::nullopt;
    }
    return *parsed;
}

std::optional<std::string> kimi_plan_name(std::string_view level) {
    std::string_view text = trim_unicode(level);
    if (text.size() > 5 && text.starts_with("LEVEL_")) {
        text = trim_unicode(text.substr(6));
    }
    if (text.empty()) {
        return std::nullopt;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::string out;
    bool word_start = true;
    for (std::int32_t offset = 0; offset < length;) {
        const std::int32_t here = offset;
        UChar32 c = 0;
        U8_NEXT(bytes, offset, length, c);
        if (c < 0) {  // not UTF-8: kept as it is
            out.append(text.substr(static_cast<std::size_t>(here),
                                   static_cast<std::size_t>(offset - here)));
            word_start = false;
            continue;
        }
        if (c == '_') {
            out.push_back(' ');
            word_start = true;
            continue;
        }
        out +=
            word_start ? upper_case_code_point(static_cast<char32_t>(c)) : lower_case_code_point(c);
        word_start = false;
    }
    return out;
}

std::expected<KimiUsage, KimiError> kimi_map_usage(const nlohmann::json& body) {
    KimiUsage usage;
    if (const nlohmann::json* user = member(body, "user")) {
        if (const nlohmann::json* membership = member(*user, "membership")) {
            const nlohmann::json* level = member(*membership, "level");
            if (level != nullptr && level->is_string()) {
                usage.plan = kimi_plan_name(level->get_ref<const std::string&>());
            }
        }
    }
    if (auto session = session_window(body)) {
        usage.quotas.push_back(std::move(*session));
    }
    if (auto weekly = weekly_window(body)) {
        usage.quotas.push_back(std::move(*weekly));
    }
    if (usage.quotas.empty()) {
        return std::unexpected(KimiError::Unavailable);
    }
    return usage;
}

}  // namespace tallyfern::providers::kimi
