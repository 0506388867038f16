#pragma once

// The HTTP client of an API-key provider and its one GET request: the key as the Authorization
// header, the exchange logged under "http", the body handed back as JSON.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "net/http_client.hpp"
#include "platform/clock.hpp"
#include "platform/credential_store.hpp"
#include "providers/hosts.hpp"
#include "settings/api_key_store.hpp"

namespace tallyfern::providers::apikey {

// What an API-key provider is built from: the process-wide hosts, the system credential store,
// the process environment and the system clock, unless a test gives its own.
struct ApiKeyProviderSettings {
    ProviderHosts hosts = provider_hosts();
    settings::ApiKeySources sources = settings::api_key_system_sources();
    std::shared_ptr<const platform::Clock> clock = std::make_shared<platform::SystemClock>();
    std::chrono::milliseconds connect_timeout{8'000};
    std::chrono::milliseconds total_timeout{15'000};
    std::size_t max_body_bytes = std::size_t{4} << 20;
    net::ProxyMode proxy = net::ProxyMode::FromEnvironment;
};

// The client with the user agent and limits of the settings; nothing when it cannot be built.
[[nodiscard]] std::expected<net::HttpClient, net::HttpError> api_key_http_client(
    const ApiKeyProviderSettings& settings);

// The result of every send: the status and the body as JSON (null when it is not JSON).
struct JsonResponse {
    nlohmann::json body;
    std::uint16_t status = 0;
};

enum class SendFailure : std::uint8_t {
    Network,      // no answer arrived
    Unavailable,  // the body could not be read
};

struct SendRequest {
    const std::string* url = nullptr;
    // Sent as "Bearer {key}", or as the key alone when `bare_key` is set.
    const platform::SecretBytes* key = nullptr;
    bool bare_key = false;
    // Adds "Content-Type: application/json".
    bool json_content_type = false;
    // The provider and request name the log lines begin with ("openrouter credits").
    std::string_view log_name;
};

// One GET with "Accept: application/json". A missing answer writes the WARN line
// "{log_name} request failed (transport)"; an answer writes the DEBUG line
// "{log_name} HTTP {status} ({ms}ms)". The status is not judged here. The header text built
// from the key is wiped with the request.
[[nodiscard]] std::expected<JsonResponse, SendFailure> api_key_send(const net::HttpClient& http,
                                                                    const SendRequest& request);

// Whether a key can go into a header as it is: printable ASCII only. A key with a control
// character (a line break of a two-line key file) or another byte is refused before sending.
bool api_key_is_sendable(std::string_view key);

}  // namespace tallyfern::providers::apikey
