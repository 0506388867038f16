#include "providers/grok/client.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "log/log.hpp"
#include "model/text.hpp"
#include "providers/grok/json_repeats.hpp"

namespace tallyfern::providers::grok {
namespace {

constexpr std::string_view kUserAgent = "Tallyfern/0.6.2";

}  // namespace

std::expected<GrokClient, GrokError> grok_client_new(const GrokClientSettings& settings) {
    net::HttpClientOptions options;
    options.user_agent = std::string(kUserAgent);
    options.total_timeout = settings.total_timeout;
    options.read_error_bodies = true;
    options.ca_file = settings.hosts.ca_file;
    options.proxy = settings.proxy;
    auto http = net::HttpClient::create(std::move(options));
    if (!http) {
        return std::unexpected(GrokError::ConnectionFailed);
    }
    return GrokClient{std::move(*http), settings.hosts.grok_cli_api + "/v1/billing?format=credits",
                      settings.hosts.grok_cli_api + "/v1/settings",
                      settings.hosts.xai_auth + "/oauth2/token"};
}

std::expected<GrokJsonResponse, GrokError> grok_get_json(const GrokClient& client,
                                                         const std::string& url,
                                                         std::string_view access_token,
                                                         std::string_view name) {
    const auto started = std::chrono::steady_clock::now();
    net::HttpRequest request(net::HttpMethod::Get, url);
    request.header("Authorization", "Bearer " + std::string(trim_unicode(access_token)));
    request.header("X-XAI-Token-Auth", "xai-grok-cli");
    request.header("Accept", "application/json");
    auto answer = client.http.send(request);
    if (!answer && answer.error().failure == net::HttpFailure::NoResponse) {
        log::log_write(log::Level::Warn, "http",
                       fmt::format("grok {} request failed (transport)", name));
        return std::unexpected(GrokError::ConnectionFailed);
    }
    if (log::log_enabled(log::Level::Debug)) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        const std::uint16_t status = answer ? answer->status : answer.error().status;
        log::log_write(log::Level::Debug, "http",
                       fmt::format("grok {} HTTP {} ({}ms)", name, status, elapsed.count()));
    }
    if (!answer) {
        return std::unexpected(GrokError::InvalidResponse);
    }
    GrokJsonResponse response;
    response.status = answer->status;
    response.body = nlohmann::json::parse(answer->body, nullptr, false);
    if (response.body.is_discarded()) {
        response.body = nullptr;
    }
    return response;
}

}  // namespace tallyfern::providers::grok

namespace tallyfern::providers::grok {
namespace {

std::string form_value(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
            (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' || c == '*') {
            out.push_back(c);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 15]);
        }
    }
    return out;
}

// Absent for a missing or null member; false for another type than text.
bool optional_text(const nlohmann::json& body, const char* key, std::optional<std::string>& out) {
    const auto it = body.find(key);
    if (it == body.end() || it->is_null()) {
        return true;
    }
    if (!it->is_string()) {
        return false;
    }
    out = it->get<std::string>();
    return true;
}

bool sendable_token(std::string_view token) {
    for (const char c : token) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::expected<TokenRefresh, GrokError> request_grok_token_refresh(const GrokClient& client,
                                                                  std::string_view refresh_token,
                                                                  std::string_view client_id) {
    log::log_write(log::Level::Info, "auth:grok", "token refresh attempt");
    const auto started = std::chrono::steady_clock::now();
    net::HttpRequest request(net::HttpMethod::Post, client.token_url);
    request.header("Content-Type", "application/x-www-form-urlencoded");
    request.header("Accept", "application/json");
    request.body = "grant_type=refresh_token&client_id=" + form_value(client_id) +
                   "&refresh_token=" + form_value(refresh_token);
    auto answer = client.http.send(request);
    if (!answer && answer.error().failure == net::HttpFailure::NoResponse) {
        log::log_write(log::Level::Warn, "auth:grok", "token refresh failed (transport)");
        return std::unexpected(GrokError::ConnectionFailed);
    }
    if (log::log_enabled(log::Level::Debug)) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        const std::uint16_t status = answer ? answer->status : answer.error().status;
        log::log_write(log::Level::Debug, "http",
                       fmt::format("grok token refresh HTTP {} ({}ms)", status, elapsed.count()));
    }
    if (!answer) {
        return std::unexpected(GrokError::InvalidResponse);
    }
    const std::uint16_t status = answer->status;
    if (status == 400 || status == 401 || status == 403) {
        return std::unexpected(GrokError::Expired);
    }
    if (!net::is_success_status(status)) {
        return std::unexpected(GrokError(GrokError::RequestFailed, status));
    }
    ParsedWithRepeats parsed = parse_json_with_repeats(answer->body);
    std::fill(answer->body.begin(), answer->body.end(), '\0');
    const nlohmann::json& body = parsed.value;
    TokenRefresh refresh;
    std::optional<std::string> access;
    if (!body.is_object() || parsed.top_level_repeat ||
        !optional_text(body, "access_token", access) || !access ||
        !optional_text(body, "refresh_token", refresh.refresh_token) ||
        !optional_text(body, "id_token", refresh.id_token)) {
        return std::unexpected(GrokError::InvalidResponse);
    }
    if (const auto it = body.find("expires_in"); it != body.end() && !it->is_null()) {
        if (!it->is_number()) {
            return std::unexpected(GrokError::InvalidResponse);
        }
        refresh.expires_in = it->get<double>();
    }
    const std::string_view token = trim_unicode(*access);
    if (token.empty()) {
        return std::unexpected(GrokError::Expired);
    }
    if (!sendable_token(token)) {
        return std::unexpected(GrokError::InvalidResponse);
    }
    refresh.access_token = std::string(token);
    log::log_write(log::Level::Info, "auth:grok", "token refresh succeeded");
    return refresh;
}

}  // namespace tallyfern::providers::grok
