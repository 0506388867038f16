#pragma once

// The Grok HTTP client: the billing and settings requests of the CLI chat proxy and the token
// address of the xAI login service, all on one HTTP client.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "model/provider_error_enums.hpp"
#include "net/http_client.hpp"
#include "providers/hosts.hpp"

namespace tallyfern::providers::grok {

// What a client is built from: the process-wide hosts and a 30 s limit unless a test gives its
// own.
struct GrokClientSettings {
    ProviderHosts hosts = provider_hosts();
    std::chrono::milliseconds total_timeout{30'000};
    net::ProxyMode proxy = net::ProxyMode::FromEnvironment;
};

struct GrokClient {
    net::HttpClient http;
    std::string billing_url;   // {cli api}/v1/billing?format=credits
    std::string settings_url;  // {cli api}/v1/settings
    std::string token_url;     // {auth}/oauth2/token
};

// ConnectionFailed when the HTTP client cannot be built.
[[nodiscard]] std::expected<GrokClient, GrokError> grok_client_new(
    const GrokClientSettings& settings = {});

struct GrokJsonResponse {
    nlohmann::json body;  // null when the body is not JSON
    std::uint16_t status = 0;
};

// One GET with the access token, `name` ("billing", "settings") naming it in the log. Every
// status is an answer; ConnectionFailed without one, InvalidResponse when the body cannot be
// read.
[[nodiscard]] std::expected<GrokJsonResponse, GrokError> grok_get_json(
    const GrokClient& client, const std::string& url, std::string_view access_token,
    std::string_view name);

}  // namespace tallyfern::providers::grok

namespace tallyfern::providers::grok {

// The token endpoint's answer, the access token trimmed.
struct TokenRefresh {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::string> id_token;
    std::optional<double> expires_in;
};

// The refresh-token grant as a form POST. Expired for 400, 401, 403 or a blank access token;
// RequestFailed for other statuses outside 2xx; InvalidResponse for an unreadable answer or an
// access token holding blanks or control characters; ConnectionFailed without an answer.
[[nodiscard]] std::expected<TokenRefresh, GrokError> request_grok_token_refresh(
    const GrokClient& client, std::string_view refresh_token, std::string_view client_id);

}  // namespace tallyfern::providers::grok
