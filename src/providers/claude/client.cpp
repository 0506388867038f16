#include "providers/claude/client.hpp"

#include <fmt/format.h>
#include <openssl/crypto.h>

#include "log/log.hpp"
#include "model/text.hpp"
#include "providers/claude/retry_after.hpp"

namespace tallyfern::providers::claude {

namespace {

constexpr std::string_view kUserAgent = "claude-code/2.1.69";

// A client for one plain-http request to the loopback host: never through a proxy, which would
// see the token in clear, and "localhost" only ever reaching 127.0.0.1 or ::1.
std::expected<net::HttpClient, net::HttpError> loopback_client(const ClaudeHttpClient& shared,
                                                               const ClaudeUsageUrl& url) {
    net::HttpClientOptions options;
    options.user_agent = std::string(kUserAgent);
    options.connect_timeout = std::min(shared.http.options().connect_timeout, shared.total_timeout);
    options.total_timeout = shared.total_timeout;
    options.allow_loopback_http = true;
    options.proxy = net::ProxyMode::None;
    options.resolve.push_back(fmt::format("localhost:{}:127.0.0.1,[::1]", url.port));
    return net::HttpClient::create(std::move(options));
}

}  // namespace

std::expected<ClaudeHttpClient, ClaudeError> claude_http_client_new(
    const ClaudeClientSettings& settings) {
    net::HttpClientOptions options;
    options.user_agent = std::string(kUserAgent);
    options.connect_timeout = std::min(options.connect_timeout, settings.total_timeout);
    options.total_timeout = settings.total_timeout;
    options.ca_file = settings.ca_file;
    options.proxy = settings.proxy;
    auto http = net::HttpClient::create(std::move(options));
    if (!http) {
        return std::unexpected(ClaudeError(ClaudeError::ConnectionFailed));
    }
    return ClaudeHttpClient{std::move(*http), settings.total_timeout};
}

std::expected<ClaudeUsageResponse, ClaudeError> claude_request_usage(const ClaudeHttpClient& client,
                                                                     std::string_view access_token,
                                                                     const ClaudeUsageUrl& url,
                                                                     const platform::Clock& clock) {
    const auto started = std::chrono::steady_clock::now();
    std::optional<net::HttpClient> dedicated;
    if (url.scheme == "http") {
        auto made = loopback_client(client, url);
        if (!made) {
            return std::unexpected(ClaudeError(ClaudeError::ConnectionFailed));
        }
        dedicated.emplace(std::move(*made));
    }
    const net::HttpClient& http = dedicated ? *dedicated : client.http;

    net::HttpRequest request(net::HttpMethod::Get, url.url);
    std::string authorization = "Bearer ";  // the request wipes its header values
    authorization.append(trim_unicode(access_token));
    request.header("Authorization", std::move(authorization));
    OPENSSL_cleanse(authorization.data(), authorization.capacity());  // what a short move left
    request.header("Accept", "application/json");
    request.header("anthropic-beta", "oauth-2025-04-20");
    request.header("User-Agent", std::string(kUserAgent));
    auto answer = http.send(request);
    if (!answer && answer.error().failure == net::HttpFailure::NoResponse) {
        log::log_write(log::Level::Warn, "http", "claude usage request failed (transport)");
        return std::unexpected(ClaudeError(ClaudeError::ConnectionFailed));
    }
    if (log::log_enabled(log::Level::Debug)) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        const std::uint16_t status = answer ? answer->status : answer.error().status;
        log::log_write(log::Level::Debug, "http",
                       fmt::format("claude usage HTTP {} ({}ms)", status, elapsed.count()));
    }
    if (!answer) {
        return std::unexpected(ClaudeError(ClaudeError::InvalidResponse));  // the body failed
    }
    ClaudeUsageResponse response;
    response.status = answer->status;
    if (auto retry_after = answer->header("Retry-After")) {
        response.retry_after_seconds = parse_retry_after(*retry_after, clock.now());
    }
    if (!net::is_success_status(answer->status)) {
        return response;
    }
    response.body = nlohmann::json::parse(answer->body, nullptr, false);
    if (response.body.is_discarded()) {
        return std::unexpected(ClaudeError(ClaudeError::InvalidResponse));
    }
    return response;
}

}  // namespace tallyfern::providers::claude
