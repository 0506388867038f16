#include "providers/cursor/client.hpp"

#include "log/log.hpp"
#include "providers/cursor/credentials.hpp"

namespace tallyfern::providers::cursor {
namespace {

constexpr std::string_view kUserAgent = "Tallyfern/0.6.2";

std::expected<net::HttpClient, net::HttpError> make_http(const CursorClientSettings& settings,
                                                         std::chrono::milliseconds total,
                                                         std::size_t max_body) {
    net::HttpClientOptions options;
    options.user_agent = std::string(kUserAgent);
    options.connect_timeout = settings.connect_timeout;
    options.total_timeout = total;
    options.max_body_bytes = max_body;
    options.ca_file = settings.hosts.ca_file;
    options.proxy = settings.proxy;
    return net::HttpClient::create(std::move(options));
}

struct CookieRequest {
    std::string_view name;
    const std::string* url;
    bool export_csv = false;
    std::string query;  // already encoded, without "?"
};

DashboardOutcome cookie_get(const CursorClient& client, std::string_view access_token,
                            const CookieRequest& cookie_request) {
    auto session = cursor_session(access_token);
    if (!session) {
        return NoSession{};
    }
    std::string url = *cookie_request.url;
    if (!cookie_request.query.empty()) {
        if (url.find("://") == std::string::npos || url.find('#') != std::string::npos) {
            return CursorError(CursorError::InvalidResponse);
        }
        url += url.find('?') == std::string::npos ? '?' : '&';
        url += cookie_request.query;
    }
    net::HttpRequest request(net::HttpMethod::Get, std::move(url));
    std::string cookie = "WorkosCursorSessionToken=";
    cookie.append(session->value.view());
    request.header("Cookie", std::move(cookie));
    if (cookie_request.export_csv) {
        request.header("Accept", "text/csv");
    }
    auto sent = cursor_send(cookie_request.export_csv ? client.export_http : client.http,
                            cookie_request.name, request);
    if (!sent) {
        return sent.error();
    }
    return std::move(*sent);
}

}  // namespace

std::string form_url_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '*') {
            out.push_back(c);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0xf]);
        }
    }
    return out;
}

std::expected<CursorClient, CursorError> cursor_client_new(const CursorClientSettings& settings) {
    auto http = make_http(settings, settings.request_timeout, settings.max_body_bytes);
    auto export_http = make_http(settings, settings.export_timeout, settings.export_max_body_bytes);
    if (!http || !export_http) {
        return std::unexpected(CursorError(CursorError::ConnectionFailed));
    }
    const std::string& api = settings.hosts.cursor_api;
    const std::string& web = settings.hosts.cursor_web;
    CursorEndpoints endpoints{
        .current_period_usage = api + "/aiserver.v1.DashboardService/GetCurrentPeriodUsage",
        .plan_info = api + "/aiserver.v1.DashboardService/GetPlanInfo",
        .credit_grants_balance = api + "/aiserver.v1.DashboardService/GetCreditGrantsBalance",
        .request_usage = web + "/api/usage",
        .usage_summary = web + "/api/usage-summary",
        .stripe = web + "/api/auth/stripe",
        .usage_export = web + "/api/dashboard/export-usage-events-csv",
    };
    return CursorClient{std::move(*http), std::move(*export_http), std::move(endpoints)};
}

std::expected<CursorResponse, CursorError> cursor_send(const net::HttpClient& http,
                                                       std::string_view name,
                                                       const net::HttpRequest& request) {
    const auto started = std::chrono::steady_clock::now();
    auto answer = http.send(request);
    if (!answer && answer.error().failure == net::HttpFailure::NoResponse) {
        log::log_warn("http", "cursor {} request failed (transport)", name);
        return std::unexpected(CursorError(CursorError::ConnectionFailed));
    }
    if (log::log_enabled(log::Level::Debug)) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        const std::uint16_t status = answer ? answer->status : answer.error().status;
        log::log_debug("http", "cursor {} HTTP {} ({}ms)", name, status, elapsed.count());
    }
    if (!answer) {
        return std::unexpected(CursorError(CursorError::InvalidResponse));
    }
    return CursorResponse{std::move(answer->body), answer->status};
}

std::expected<CursorResponse, CursorError> cursor_connect_post(const CursorClient& client,
                                                               std::string_view name,
                                                               const std::string& url,
                                                               std::string_view access_token) {
    net::HttpRequest request(net::HttpMethod::Post, url);
    std::string bearer = "Bearer ";
    bearer.append(access_token);
    request.header("Authorization", std::move(bearer));
    request.header("Content-Type", "application/json");
    request.header("Connect-Protocol-Version", "1");
    request.body = "{}";
    return cursor_send(client.http, name, request);
}

DashboardOutcome cursor_request_usage_request(const CursorClient& client,
                                              std::string_view access_token) {
    auto session = cursor_session(access_token);
    if (!session) {
        return NoSession{};
    }
    return cookie_get(client, access_token,
                      {.name = "request-usage",
                       .url = &client.endpoints.request_usage,
                       .export_csv = false,
                       .query = "user=" + form_url_encode(session->user_id)});
}

DashboardOutcome cursor_usage_summary_request(const CursorClient& client,
                                              std::string_view access_token) {
    return cookie_get(client, access_token,
                      {.name = "usage-summary",
                       .url = &client.endpoints.usage_summary,
                       .export_csv = false,
                       .query = {}});
}

DashboardOutcome cursor_stripe_request(const CursorClient& client, std::string_view access_token) {
    return cookie_get(
        client, access_token,
        {.name = "stripe", .url = &client.endpoints.stripe, .export_csv = false, .query = {}});
}

DashboardOutcome cursor_export_request(const CursorClient& client, std::string_view access_token,
                                       std::int64_t start_ms, std::int64_t end_ms) {
    return cookie_get(client, access_token,
                      {.name = "usage-csv",
                       .url = &client.endpoints.usage_export,
                       .export_csv = true,
                       .query = "startDate=" + std::to_string(start_ms) +
                                "&endDate=" + std::to_string(end_ms) + "&strategy=tokens"});
}

std::optional<nlohmann::json> cursor_optional_json(std::string_view display_name,
                                                   const DashboardOutcome& outcome) {
    constexpr std::string_view kTarget = "plugin:cursor";
    if (std::holds_alternative<NoSession>(outcome)) {
        log::log_warn(kTarget, "optional {} request could not be prepared from the current session",
                      display_name);
        return std::nullopt;
    }
    if (std::holds_alternative<CursorError>(outcome)) {
        log::log_warn(kTarget, "optional {} request failed", display_name);
        return std::nullopt;
    }
    const auto& response = std::get<CursorResponse>(outcome);
    if (!net::is_success_status(response.status)) {
        log::log_warn(kTarget, "optional {} request returned HTTP {}", display_name,
                      response.status);
        return std::nullopt;
    }
    auto body = nlohmann::json::parse(response.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        log::log_warn(kTarget, "optional {} response was invalid", display_name);
        return std::nullopt;
    }
    return body;
}

}  // namespace tallyfern::providers::cursor
