#pragma once

// The Cursor client: three Connect calls to the dashboard service with the token as bearer, and
// four GETs to the web service with the session cookie. Statuses are judged by the callers.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "model/provider_error_enums.hpp"
#include "net/http_client.hpp"
#include "providers/hosts.hpp"

namespace tallyfern::providers::cursor {

struct CursorClientSettings {
    ProviderHosts hosts = provider_hosts();
    std::chrono::milliseconds connect_timeout{8'000};
    std::chrono::milliseconds request_timeout{10'000};
    std::chrono::milliseconds export_timeout{30'000};
    std::size_t max_body_bytes = std::size_t{4} << 20;
    // The usage export may be larger than the JSON answers; a larger one is refused.
    std::size_t export_max_body_bytes = std::size_t{32} << 20;
    net::ProxyMode proxy = net::ProxyMode::FromEnvironment;
};

struct CursorEndpoints {
    std::string current_period_usage;
    std::string plan_info;
    std::string credit_grants_balance;
    std::string request_usage;
    std::string usage_summary;
    std::string stripe;
    std::string usage_export;
};

struct CursorClient {
    net::HttpClient http;         // the 10-second requests
    net::HttpClient export_http;  // the usage export: 30 seconds, its own body cap
    CursorEndpoints endpoints;
};

struct CursorResponse {
    std::string body;
    std::uint16_t status = 0;
};

struct NoSession {};
using DashboardOutcome = std::variant<NoSession, CursorError, CursorResponse>;

// ConnectionFailed when an HTTP client cannot be built.
[[nodiscard]] std::expected<CursorClient, CursorError> cursor_client_new(
    const CursorClientSettings& settings = {});

// Sends and logs one request: a missing answer is ConnectionFailed (WARN line), an unreadable
// body InvalidResponse; any status is an answer.
[[nodiscard]] std::expected<CursorResponse, CursorError> cursor_send(
    const net::HttpClient& http, std::string_view name, const net::HttpRequest& request);

// POST "{}" with the bearer token and the Connect headers.
[[nodiscard]] std::expected<CursorResponse, CursorError> cursor_connect_post(
    const CursorClient& client, std::string_view name, const std::string& url,
    std::string_view access_token);

DashboardOutcome cursor_request_usage_request(const CursorClient& client,
                                              std::string_view access_token);
DashboardOutcome cursor_usage_summary_request(const CursorClient& client,
                                              std::string_view access_token);
DashboardOutcome cursor_stripe_request(const CursorClient& client, std::string_view access_token);
DashboardOutcome cursor_export_request(const CursorClient& client, std::string_view access_token,
                                       std::int64_t start_ms, std::int64_t end_ms);

// The object of a 2xx JSON answer; every other outcome is logged under "plugin:cursor" and
// gives nothing.
std::optional<nlohmann::json> cursor_optional_json(std::string_view display_name,
                                                   const DashboardOutcome& outcome);

// "application/x-www-form-urlencoded" encoding of one key or value.
std::string form_url_encode(std::string_view text);

}  // namespace tallyfern::providers::cursor
