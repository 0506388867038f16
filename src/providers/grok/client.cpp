#include "providers/grok/client.hpp"

#include <fmt/format.h>

#include "log/log.hpp"
#include "model/text.hpp"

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
