#include "providers/copilot/client.hpp"

#include <fmt/format.h>

#include "log/log.hpp"

namespace tallyfern::providers::copilot {

namespace {

using Clock = std::chrono::steady_clock;

std::string with_slash(std::string base) {
    if (base.empty() || base.back() != '/') {
        base.push_back('/');
    }
    return base;
}

bool is_http_url(std::string_view url) {
    return url.starts_with("https://") || url.starts_with("http://");
}

std::string escape_segment(std::string_view segment) {
    std::string out;
    for (const unsigned char c : segment) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

// "token {token}", built in place so no unwiped copy of the token is left (the request wipes
// its header values).
std::string token_header(std::string_view token) {
    std::string value;
    value.reserve(6 + token.size());
    value.append("token ").append(token);
    return value;
}

long long elapsed_ms(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

CopilotResponse parse_body(const net::HttpResponse& response) {
    return CopilotResponse{nlohmann::json::parse(response.body, nullptr, false, true),
                           response.status};
}

}  // namespace

std::expected<CopilotClient, CopilotError> copilot_client_new(
    const CopilotClientSettings& settings) {
    const std::string base = with_slash(settings.hosts.github_api);
    if (!is_http_url(base)) {
        return std::unexpected(CopilotError::Unavailable);
    }
    net::HttpClientOptions options;
    options.connect_timeout = settings.connect_timeout;
    options.total_timeout = settings.total_timeout;
    options.read_error_bodies = true;
    options.ca_file = settings.hosts.ca_file;
    options.proxy = settings.proxy;
    auto http = net::HttpClient::create(std::move(options));
    if (!http) {
        return std::unexpected(CopilotError::Network);
    }
    return CopilotClient{std::move(*http), base + "copilot_internal/user",
                         base + "user/orgs?per_page=100", base, settings.total_timeout};
}

std::expected<CopilotResponse, CopilotError> copilot_user_request(const CopilotClient& client,
                                                                  std::string_view token) {
    net::HttpRequest request(net::HttpMethod::Get, client.user_url);
    request.header("Authorization", token_header(token))
        .header("Accept", "application/json")
        .header("Editor-Version", "vscode/1.96.2")
        .header("Editor-Plugin-Version", "copilot-chat/0.26.7")
        .header("User-Agent", "GitHubCopilotChat/0.26.7")
        .header("X-GitHub-Api-Version", "2025-04-01");
    const auto start = Clock::now();
    auto sent = client.http.send(request);
    if (!sent) {
        if (sent.error().failure == net::HttpFailure::NoResponse) {
            log::log_warn("http", "copilot usage request failed (transport)");
            return std::unexpected(CopilotError::Network);
        }
        log::log_debug("http", "copilot usage HTTP {} ({}ms)", sent.error().status,
                       elapsed_ms(start));
        return std::unexpected(CopilotError::Unavailable);
    }
    log::log_debug("http", "copilot usage HTTP {} ({}ms)", sent->status, elapsed_ms(start));
    return parse_body(*sent);
}

std::expected<CopilotResponse, GetFailure> copilot_github_get(
    const CopilotClient& client, const std::string& url, std::string_view token,
    std::string_view request_name, std::chrono::milliseconds time_limit) {
    net::HttpClientOptions options = client.http.options();
    options.total_timeout = std::min(time_limit, client.total_timeout);
    options.connect_timeout = std::min(options.connect_timeout, options.total_timeout);
    auto http = net::HttpClient::create(std::move(options));
    if (!http) {
        log::log_warn("http", "copilot {} request failed (transport)", request_name);
        return std::unexpected(GetFailure::Transport);
    }
    net::HttpRequest request(net::HttpMethod::Get, url);
    request.header("Authorization", token_header(token))
        .header("Accept", "application/vnd.github+json")
        .header("User-Agent", "Tallyfern/0.6.2")
        .header("X-GitHub-Api-Version", "2022-11-28");
    const auto start = Clock::now();
    auto sent = http->send(request);
    if (!sent) {
        if (sent.error().failure == net::HttpFailure::NoResponse) {
            log::log_warn("http", "copilot {} request failed (transport)", request_name);
            return std::unexpected(GetFailure::Transport);
        }
        log::log_debug("http", "copilot {} HTTP {} ({}ms)", request_name, sent.error().status,
                       elapsed_ms(start));
        return std::unexpected(GetFailure::Body);
    }
    log::log_debug("http", "copilot {} HTTP {} ({}ms)", request_name, sent->status,
                   elapsed_ms(start));
    return parse_body(*sent);
}

std::optional<std::string> copilot_org_billing_url(const CopilotClient& client,
                                                   std::string_view login) {
    if (login.empty()) {
        return std::nullopt;
    }
    return client.api_base + "orgs/" + escape_segment(login) + "/settings/billing/usage/summary";
}

}  // namespace tallyfern::providers::copilot
