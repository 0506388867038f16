#include "providers/zai/mapper.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "model/text.hpp"
#include "providers/apikey/json_numbers.hpp"

namespace tallyfern::providers::zai {
namespace {

using apikey::finite_trimmed_at;
using apikey::member;

constexpr double kTwoTo64 = 18'446'744'073'709'551'616.0;
constexpr double kDaySeconds = 86'400;

bool text_is(const nlohmann::json& element, std::string_view key, std::string_view expected) {
    const nlohmann::json* value = member(element, key);
    return value != nullptr && value->is_string() &&
           value->get_ref<const std::string&>() == expected;
}

bool type_or_name_is(const nlohmann::json& element, std::string_view expected) {
    return text_is(element, "type", expected) || text_is(element, "name", expected);
}

bool is_token_element(const nlohmann::json& element) {
    return type_or_name_is(element, "TOKENS_LIMIT") || type_or_name_is(element, "CREDIT_LIMIT");
}

std::optional<double> unit_seconds(double code) {
    if (code == 3) {
        return 3'600.0;
    }
    if (code == 4) {
        return 86'400.0;
    }
    if (code == 5) {
        return 2'592'000.0;
    }
    if (code == 6) {
        return 604'800.0;
    }
    return std::nullopt;
}

std::optional<Timestamp> reset_time(const nlohmann::json& element) {
    const nlohmann::json* value = member(element, "nextResetTime");
    return value == nullptr ? std::nullopt : apikey::epoch_millis_time(*value);
}

std::optional<std::string> plan_name(const nlohmann::json* subscription) {
    if (subscription == nullptr) {
        return std::nullopt;
    }
    const nlohmann::json* data = member(*subscription, "data");
    if (data == nullptr || !data->is_array() || data->empty()) {
        return std::nullopt;
    }
    const nlohmann::json* name = member(data->front(), "productName");
    if (name == nullptr || !name->is_string()) {
        return std::nullopt;
    }
    const std::string_view trimmed = trim_unicode(name->get_ref<const std::string&>());
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return std::string(trimmed);
}

// One token window, nothing for an element of an unknown unit.
std::expected<std::optional<QuotaWindow>, ZaiError> token_window(const nlohmann::json& element) {
    const auto unavailable = std::unexpected(ZaiError(ZaiError::Unavailable));
    const std::optional<double> unit = finite_trimmed_at(element, "unit");
    if (!unit) {
        return unavailable;
    }
    const std::optional<double> number = finite_trimmed_at(element, "number");
    if (!number || *number <= 0) {
        return unavailable;
    }
    const std::optional<double> length = unit_seconds(*unit);
    if (!length) {
        return std::optional<QuotaWindow>();
    }
    const double period = *number * *length;
    // 2^64 seconds and more do not fit the window's period.
    if (!(period >= 1) || period >= kTwoTo64) {
        return unavailable;
    }
    const std::optional<double> percentage = finite_trimmed_at(element, "percentage");
    if (!percentage) {
        return unavailable;
    }
    QuotaWindow window;
    const bool session = period < kDaySeconds;
    window.id = session ? "session" : "weekly";
    window.label = session ? "Session" : "Weekly";
    window.used_percent = std::clamp(*percentage, 0.0, 100.0);
    window.resets_at = reset_time(element);
    window.period_seconds = static_cast<std::uint64_t>(period);
    window.format = QuotaFormat::Percent;
    return window;
}

std::expected<std::optional<QuotaWindow>, ZaiError> web_search_window(
    const nlohmann::json::array_t& limits) {
    const auto found = std::find_if(limits.begin(), limits.end(), [](const nlohmann::json& e) {
        return type_or_name_is(e, "TIME_LIMIT");
    });
    if (found == limits.end()) {
        return std::optional<QuotaWindow>();
    }
    const std::optional<double> current = finite_trimmed_at(*found, "currentValue");
    const std::optional<double> usage = finite_trimmed_at(*found, "usage");
    if (!current || *current < 0 || !usage || *usage < 0) {
        return std::unexpected(ZaiError::Unavailable);
    }
    QuotaWindow window;
    window.id = "webSearches";
    window.label = "Web Searches";
    window.used_value = *current;
    window.limit_value = *usage;
    window.used_percent = *usage > 0 ? std::clamp(*current / *usage * 100.0, 0.0, 100.0) : 0.0;
    window.period_seconds = 2'592'000;
    window.resets_at = reset_time(*found);
    window.unit = "searches";
    window.format = QuotaFormat::Count;
    return window;
}

}  // namespace

bool zai_check_envelope(const nlohmann::json& quota_body) {
    const nlohmann::json* success = member(quota_body, "success");
    const nlohmann::json* message = member(quota_body, "msg");
    return success != nullptr && success->is_boolean() && !success->get<bool>() &&
           message != nullptr && message->is_string() &&
           ascii_lowercase(message->get_ref<const std::string&>()).find("coding plan") !=
               std::string::npos;
}

std::expected<ZaiLimits, ZaiError> zai_map_limits(const nlohmann::json& quota_body,
                                                  const nlohmann::json* subscription_body) {
    ZaiLimits result;
    result.plan = plan_name(subscription_body);

    const nlohmann::json* data = member(quota_body, "data");
    const nlohmann::json* limits = data == nullptr ? nullptr : member(*data, "limits");
    if (limits == nullptr || !limits->is_array()) {
        return std::unexpected(ZaiError::Unavailable);
    }
    const auto& elements = limits->get_ref<const nlohmann::json::array_t&>();
    if (!std::all_of(elements.begin(), elements.end(),
                     [](const nlohmann::json& e) { return e.is_object(); })) {
        return std::unexpected(ZaiError::Unavailable);
    }

    std::optional<QuotaWindow> session;
    std::optional<QuotaWindow> weekly;
    for (const nlohmann::json& element : elements) {
        if (!is_token_element(element)) {
            continue;
        }
        auto window = token_window(element);
        if (!window) {
            return std::unexpected(window.error());
        }
        if (!*window) {
            continue;
        }
        std::optional<QuotaWindow>& slot = (*window)->id == "session" ? session : weekly;
        if (slot) {
            return std::unexpected(ZaiError::Unavailable);
        }
        slot = std::move(**window);
    }
    auto searches = web_search_window(elements);
    if (!searches) {
        return std::unexpected(searches.error());
    }
    for (std::optional<QuotaWindow>* window : {&session, &weekly, &*searches}) {
        if (*window) {
            result.quotas.push_back(std::move(**window));
        }
    }
    return result;
}

}  // namespace tallyfern::providers::zai
