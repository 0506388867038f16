#include "providers/apikey/send.hpp"

#include <utility>

#include <fmt/format.h>

#include "log/log.hpp"

namespace tallyfern::providers::apikey {
namespace {

constexpr std::string_view kUserAgent = "Tallyfern/0.6.2";
constexpr std::string_view kBearer = "Bearer ";

}  // namespace

std::expected<net::HttpClient, net::HttpError> api_key_http_client(
    const ApiKeyProviderSettings& settings) {
    net::HttpClientOptions options;
    options.user_agent = std::string(kUserAgent);
    options.connect_timeout = settings.connect_timeout;
    options.total_timeout = settings.total_timeout;
    options.max_body_bytes = settings.max_body_bytes;
    // No provider reads the body of an answer outside 200..299.
    options.read_error_bodies = false;
    options.ca_file = settings.hosts.ca_file;
    options.proxy = settings.proxy;
    return net::HttpClient::create(std::move(options));
}

std::expected<JsonResponse, SendFailure> api_key_send(const net::HttpClient& http,
                                                      const SendRequest& request) {
    const auto started = std::chrono::steady_clock::now();
    net::HttpRequest get(net::HttpMethod::Get, *request.url);
    // Built in place so that no copy of the key text is left behind unwiped.
    get.headers.reserve(3);
    get.headers.push_back({"Authorization", {}});
    std::string& authorization = get.headers.back().value;
    const std::string_view key = request.key->view();
    authorization.reserve(kBearer.size() + key.size());
    if (!request.bare_key) {
        authorization.append(kBearer);
    }
    authorization.append(key);
    get.header("Accept", "application/json");
    if (request.json_content_type) {
        get.header("Content-Type", "application/json");
    }

    auto answer = http.send(get);
    if (!answer && answer.error().failure == net::HttpFailure::NoResponse) {
        log::log_warn("http", "{} request failed (transport)", request.log_name);
        return std::unexpected(SendFailure::Network);
    }
    // The status line is written once the answer's headers are in, before its body is read.
    const std::uint16_t status = answer ? answer->status : answer.error().status;
    if (log::log_enabled(log::Level::Debug)) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        log::log_debug("http", "{} HTTP {} ({}ms)", request.log_name, status, elapsed.count());
    }
    if (!answer) {
        return std::unexpected(SendFailure::Unavailable);
    }
    JsonResponse response;
    response.status = answer->status;
    response.body = nlohmann::json::parse(answer->body, nullptr, false);
    if (response.body.is_discarded()) {
        response.body = nullptr;
    }
    return response;
}

bool api_key_is_sendable(std::string_view key) {
    for (const char c : key) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7e) {
            return false;
        }
    }
    return true;
}

}  // namespace tallyfern::providers::apikey
