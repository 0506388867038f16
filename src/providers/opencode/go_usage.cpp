#include "providers/opencode/go_usage.hpp"

#include <chrono>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "log/log.hpp"
#include "model/text.hpp"
#include "model/utf8.hpp"
#include "platform/secret_text.hpp"
#include "providers/credential_file.hpp"
#include "usage/log_timestamp.hpp"

namespace tallyfern::providers::opencode {
namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kAuthLimit = 1'048'576;

}  // namespace

GoKey::~GoKey() {
    platform::wipe_text(text_);
}

std::expected<std::optional<GoKey>, OpenCodeError> read_opencode_auth(
    const OpenCodeLocations& locations) {
    const fs::path path = locations.data_dir / "auth.json";
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (status.type() == fs::file_type::not_found) {
        return std::nullopt;
    }
    if (ec || !fs::is_regular_file(status)) {
        return std::unexpected(OpenCodeError::LoginUnreadable);
    }
    const auto size = fs::file_size(path, ec);
    if (ec || size > kAuthLimit) {
        return std::unexpected(OpenCodeError::LoginUnreadable);
    }
    std::string bytes;
    const bool read = read_credential_file(path, bytes);
    if (!read || bytes.size() > kAuthLimit) {
        platform::wipe_text(bytes);
        return std::unexpected(OpenCodeError::LoginUnreadable);
    }
    auto document = nlohmann::json::parse(bytes, nullptr, false);
    platform::wipe_text(bytes);
    if (document.is_discarded() || !document.is_object()) {
        return std::unexpected(OpenCodeError::LoginUnreadable);
    }
    std::optional<GoKey> key;
    const auto go = document.find("opencode-go");
    if (go != document.end() && go->is_object()) {
        const auto member = go->find("key");
        if (member != go->end() && member->is_string()) {
            const std::string_view trimmed = trim_unicode(member->get_ref<const std::string&>());
            if (!trimmed.empty()) {
                key.emplace(std::string(trimmed));
            }
        }
        if (member != go->end() && member->is_string()) {
            platform::wipe_text(member->get_ref<std::string&>());
        }
    }
    return key;
}

std::expected<std::optional<GoKey>, OpenCodeError> opencode_go_key(
    const std::optional<std::string>& environment_key, const OpenCodeLocations& locations) {
    if (environment_key) {
        const std::string_view trimmed = trim_unicode(*environment_key);
        if (!trimmed.empty()) {
            return std::optional<GoKey>(GoKey(std::string(trimmed)));
        }
    }
    return read_opencode_auth(locations);
}

std::expected<OpenCodeGoClient, OpenCodeError> opencode_go_usage_request(
    const ProviderHosts& hosts) {
    net::HttpClientOptions options;
    options.user_agent = "Tallyfern/0.6.2";
    options.connect_timeout = std::chrono::seconds(8);
    options.total_timeout = std::chrono::seconds(15);
    options.read_error_bodies = true;
    options.ca_file = hosts.ca_file;
    auto http = net::HttpClient::create(std::move(options));
    if (!http) {
        return std::unexpected(OpenCodeError::Network);
    }
    return OpenCodeGoClient{hosts.opencode_web + "/zen/go/v1/usage", std::move(*http)};
}

std::expected<GoUsageResponse, OpenCodeError> opencode_go_send(const OpenCodeGoClient& client,
                                                               const GoKey& key) {
    if (has_control_character(key.text())) {
        return std::unexpected(OpenCodeError::LoginInvalid);
    }
    const auto started = std::chrono::steady_clock::now();
    net::HttpRequest request(net::HttpMethod::Get, client.usage_url);
    request.header("Authorization", "Bearer " + key.text());
    request.header("Accept", "application/json");
    auto answer = client.http_client.send(request);
    if (!answer && answer.error().failure == net::HttpFailure::NoResponse) {
        log::log_write(log::Level::Warn, "http", "opencode go usage request failed (transport)");
        return std::unexpected(OpenCodeError::Network);
    }
    const std::uint16_t status = answer ? answer->status : answer.error().status;
    if (log::log_enabled(log::Level::Debug)) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        log::log_write(log::Level::Debug, "http",
                       fmt::format("opencode go usage HTTP {} ({}ms)", status, elapsed.count()));
    }
    GoUsageResponse response;
    response.status = status;
    if (answer) {
        response.body = nlohmann::json::parse(answer->body, nullptr, false);
        if (response.body.is_discarded()) {
            response.body = nullptr;
        }
    }
    return response;
}

std::expected<QuotaWindow, OpenCodeError> opencode_go_window(const nlohmann::json& value,
                                                             std::string_view id,
                                                             std::string_view label,
                                                             std::uint64_t period_seconds) {
    if (!value.is_object()) {
        return std::unexpected(OpenCodeError::InvalidResponse);
    }
    const auto percent = value.find("percent");
    if (percent == value.end() || !percent->is_number() || !std::isfinite(percent->get<double>())) {
        return std::unexpected(OpenCodeError::InvalidResponse);
    }
    QuotaWindow window;
    window.id = std::string(id);
    window.label = std::string(label);
    window.used_percent = std::clamp(percent->get<double>(), 0.0, 100.0);
    window.period_seconds = period_seconds;
    window.format = QuotaFormat::Percent;
    if (const auto resets = value.find("resetsAt"); resets != value.end() && resets->is_string()) {
        window.resets_at = usage::parse_log_rfc3339(resets->get_ref<const std::string&>());
    }
    return window;
}

std::expected<std::vector<QuotaWindow>, OpenCodeError> opencode_go_map_usage(
    const GoUsageResponse& response) {
    if (response.status < 200 || response.status > 299) {
        if (response.status == 401) {
            return std::unexpected(OpenCodeError::LoginInvalid);
        }
        if (response.status == 403 && response.body.is_object()) {
            const auto* type = response.body.contains("error") && response.body["error"].is_object()
                                   ? &response.body["error"]
                                   : nullptr;
            if (type != nullptr && type->contains("type") && (*type)["type"].is_string() &&
                (*type)["type"].get_ref<const std::string&>() == "EntitlementError") {
                return std::unexpected(OpenCodeError::SubscriptionRequired);
            }
        }
        return std::unexpected(OpenCodeError(OpenCodeError::Http, response.status));
    }
    if (!response.body.is_object()) {
        return std::unexpected(OpenCodeError::InvalidResponse);
    }
    const auto usage = response.body.find("usage");
    if (usage == response.body.end() || !usage->is_object()) {
        return std::unexpected(OpenCodeError::InvalidResponse);
    }
    struct WindowRule {
        const char* member;
        const char* id;
        const char* label;
        std::uint64_t period;
    };
    static constexpr WindowRule kWindows[] = {{"rolling", "session", "Session", 18'000},
                                              {"weekly", "weekly", "Weekly", 604'800},
                                              {"monthly", "monthly", "Monthly", 0}};
    std::vector<QuotaWindow> windows;
    for (const auto& rule : kWindows) {
        const auto member = usage->find(rule.member);
        if (member == usage->end()) {
            return std::unexpected(OpenCodeError::InvalidResponse);
        }
        auto window = opencode_go_window(*member, rule.id, rule.label, rule.period);
        if (!window) {
            return std::unexpected(window.error());
        }
        windows.push_back(std::move(*window));
    }
    return windows;
}

}  // namespace tallyfern::providers::opencode
