#include "providers/devin/user_status.hpp"

#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "log/log.hpp"
#include "model/json_escape.hpp"
#include "model/number_text.hpp"
#include "model/text.hpp"

namespace tallyfern::providers::devin {

namespace {

// The calendar range of a reset time, in seconds (years -262143 to 262142).
constexpr std::int64_t kMinSeconds = -8'334'601'228'800;
constexpr std::int64_t kMaxSeconds = 8'210'266'876'799;

// A JSON number, or text whose trimmed content is a decimal number; finite only.
std::optional<double> numeric_value(const nlohmann::json* value) {
    if (value == nullptr) {
        return std::nullopt;
    }
    double number = 0;
    if (value->is_number()) {
        number = value->get<double>();
    } else if (value->is_string()) {
        std::string_view text = trim_unicode(value->get_ref<const std::string&>());
        if (text.starts_with('+')) {
            text.remove_prefix(1);
        }
        const auto parsed = json::f64_from_chars(text.data(), text.data() + text.size(), number);
        if (text.empty() || parsed.ec != std::errc() || parsed.ptr != text.data() + text.size()) {
            return std::nullopt;
        }
    } else {
        return std::nullopt;
    }
    if (!std::isfinite(number)) {
        return std::nullopt;
    }
    return number;
}

const nlohmann::json* member(const nlohmann::json* object, const char* key) {
    if (object == nullptr || !object->is_object()) {
        return nullptr;
    }
    const auto it = object->find(key);
    return it == object->end() ? nullptr : &*it;
}

bool hide_daily(const nlohmann::json* value) {
    if (value == nullptr) {
        return false;
    }
    if (value->is_boolean()) {
        return value->get<bool>();
    }
    if (value->is_number()) {
        return value->get<double>() != 0;
    }
    if (value->is_string()) {
        const std::string text =
            ascii_lowercase(trim_unicode(value->get_ref<const std::string&>()));
        return text == "1" || text == "true";
    }
    return false;
}

QuotaWindow devin_quota_window(std::string id, std::string label, double remaining,
                               std::optional<Timestamp> resets_at, std::uint64_t period_seconds) {
    QuotaWindow window;
    window.id = std::move(id);
    window.label = std::move(label);
    window.used_percent = std::clamp(100.0 - remaining, 0.0, 100.0);
    window.resets_at = resets_at;
    window.period_seconds = period_seconds;
    window.format = QuotaFormat::Percent;
    return window;
}

// {"metadata":{...}} with the members in name order, in one buffer sized up front so that no
// stray copy of the key is left behind.
std::string request_body(std::string_view api_key) {
    std::string body;
    body.reserve(200 + api_key.size() * 6);
    body.append(R"({"metadata":{"apiKey":)");
    json::append_quoted(body, api_key);
    body.append(R"(,"extensionName":"devin","extensionVersion":"1.108.2","ideName":"devin",)"
                R"("ideVersion":"1.108.2","locale":"en"}})");
    return body;
}

}  // namespace

std::string devin_error_text(const DevinError& error) {
    switch (error.kind) {
        case DevinErrorKind::NotLoggedIn:
            return "Devin is not logged in. Run `devin auth login` or sign in to the Devin app.";
        case DevinErrorKind::LoginExpired:
            return "Devin login expired. Run `devin auth login` or sign in to the Devin app.";
        case DevinErrorKind::Network:
            return "Could not reach Devin. Check your internet connection.";
        case DevinErrorKind::InvalidResponse:
            return "Devin returned an invalid usage response.";
        case DevinErrorKind::Http:
            return fmt::format("Devin usage request failed (HTTP {}).", error.status);
        case DevinErrorKind::QuotaUnavailable:
            return "Devin quota data is unavailable for this account.";
    }
    return "Devin returned an invalid usage response.";
}

ProviderError provider_error_from_devin(const DevinError& error) {
    ProviderErrorKind kind = ProviderErrorKind::InvalidResponse;
    switch (error.kind) {
        case DevinErrorKind::NotLoggedIn:
        case DevinErrorKind::LoginExpired:
            kind = ProviderErrorKind::Authentication;
            break;
        case DevinErrorKind::Network:
            kind = ProviderErrorKind::Network;
            break;
        case DevinErrorKind::Http:
            kind = error.status == 429 ? ProviderErrorKind::RateLimited
                                       : ProviderErrorKind::InvalidResponse;
            break;
        case DevinErrorKind::InvalidResponse:
        case DevinErrorKind::QuotaUnavailable:
            break;
    }
    return ProviderError{kind, devin_error_text(error), false};
}

std::expected<UserStatusAnswer, DevinError> request_devin_user_status(
    const net::HttpClient& client, const DevinCredential& credential,
    std::string_view default_origin) {
    std::string_view origin =
        credential.server ? std::string_view(*credential.server) : default_origin;
    while (!origin.empty() && origin.back() == '/') {
        origin.remove_suffix(1);
    }
    std::string url = std::string(origin) + std::string(kUserStatusPath);
    if (!net::is_permitted_url(url, client.options().allow_loopback_http)) {
        return std::unexpected(DevinError{DevinErrorKind::InvalidResponse});
    }
    const auto started = std::chrono::steady_clock::now();
    net::HttpRequest request(net::HttpMethod::Post, std::move(url));
    request.header("Content-Type", "application/json");
    request.header("Connect-Protocol-Version", "1");
    request.body = request_body(credential.api_key.view());
    auto answer = client.send(request);
    if (!answer && answer.error().failure == net::HttpFailure::NoResponse) {
        log::log_warn("http", "devin user-status request failed (transport)");
        return std::unexpected(DevinError{DevinErrorKind::Network});
    }
    if (log::log_enabled(log::Level::Debug)) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        const std::uint16_t status = answer ? answer->status : answer.error().status;
        log::log_debug("http", "devin user-status HTTP {} ({}ms)", status, elapsed.count());
    }
    if (!answer) {
        return std::unexpected(DevinError{DevinErrorKind::InvalidResponse});
    }
    UserStatusAnswer out;
    out.status = answer->status;
    out.body = nlohmann::json::parse(answer->body, nullptr, false);
    if (out.body.is_discarded()) {
        out.body = nullptr;
    }
    return out;
}

std::optional<Timestamp> parse_unix_seconds(const nlohmann::json& value) {
    const auto seconds = numeric_value(&value);
    if (!seconds || *seconds < static_cast<double>(kMinSeconds) ||
        *seconds > static_cast<double>(kMaxSeconds)) {
        return std::nullopt;
    }
    const auto millis = static_cast<std::int64_t>(std::trunc(*seconds * 1000.0));
    return Timestamp::from_unix_millis(millis);
}

std::expected<DevinUsage, DevinError> devin_map_user_status(const nlohmann::json& body) {
    const nlohmann::json* user_status = member(&body, "userStatus");
    if (user_status == nullptr || !user_status->is_object()) {
        return std::unexpected(DevinError{DevinErrorKind::InvalidResponse});
    }
    const nlohmann::json* plan_status = member(user_status, "planStatus");
    if (plan_status != nullptr && !plan_status->is_object()) {
        plan_status = nullptr;
    }
    const nlohmann::json* plan_info = member(plan_status, "planInfo");
    if (plan_info != nullptr && !plan_info->is_object()) {
        plan_info = nullptr;
    }

    DevinUsage usage;
    usage.plan = "Unknown";
    if (const auto* name = member(plan_info, "planName"); name != nullptr && name->is_string()) {
        const std::string_view trimmed = trim_unicode(name->get_ref<const std::string&>());
        if (!trimmed.empty()) {
            usage.plan = std::string(trimmed);
        }
    }
    const bool hidden = hide_daily(member(plan_info, "hideDailyQuota"));
    const auto daily = numeric_value(member(plan_status, "dailyQuotaRemainingPercent"));
    const auto weekly = numeric_value(member(plan_status, "weeklyQuotaRemainingPercent"));
    const nlohmann::json* daily_reset_value = member(plan_status, "dailyQuotaResetAtUnix");
    const nlohmann::json* weekly_reset_value = member(plan_status, "weeklyQuotaResetAtUnix");
    const auto daily_reset =
        daily_reset_value != nullptr ? parse_unix_seconds(*daily_reset_value) : std::nullopt;
    const auto weekly_reset =
        weekly_reset_value != nullptr ? parse_unix_seconds(*weekly_reset_value) : std::nullopt;

    if (!hidden && daily) {
        usage.windows.push_back(devin_quota_window("daily", "Daily", *daily, daily_reset, 86'400));
    }
    if (weekly) {
        usage.windows.push_back(
            devin_quota_window("weekly", "Weekly", *weekly, weekly_reset, 604'800));
    } else if (hidden && daily) {
        usage.windows.push_back(
            devin_quota_window("weekly", "Weekly", *daily, weekly_reset, 604'800));
    }
    if (const auto balance = numeric_value(member(plan_status, "overageBalanceMicros"))) {
        ValueMetric metric;
        metric.id = "extraUsageBalance";
        metric.label = "Extra Usage Balance";
        MetricValue value;
        value.number = *balance > 0 ? *balance / 1'000'000.0 : 0.0;
        value.kind = ValueKind::Dollars;
        metric.values.push_back(value);
        usage.values.push_back(std::move(metric));
    }
    if (usage.windows.empty() && usage.values.empty()) {
        return std::unexpected(DevinError{DevinErrorKind::QuotaUnavailable});
    }
    return usage;
}

}  // namespace tallyfern::providers::devin
