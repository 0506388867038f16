#pragma once

// The OpenRouter client record: the HTTP client and the credits and key addresses, shared
// read-only by every fetch and by both request threads of one fetch.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "model/provider_error_enums.hpp"
#include "net/http_client.hpp"
#include "platform/credential_store.hpp"
#include "providers/apikey/send.hpp"
#include "providers/hosts.hpp"

namespace tallyfern::providers::openrouter {

struct OpenRouterClient {
    net::HttpClient http;
    std::string credits_url;  // {api}/api/v1/credits
    std::string key_url;      // {api}/api/v1/key
};

// Network when the HTTP client cannot be built.
[[nodiscard]] std::expected<OpenRouterClient, OpenRouterError> openrouter_client_new(
    const apikey::ApiKeyProviderSettings& settings);

// One request, `name` "credits" or "key" (for the log lines).
[[nodiscard]] std::expected<apikey::JsonResponse, OpenRouterError> openrouter_send(
    const OpenRouterClient& client, const std::string& url, const platform::SecretBytes& key,
    std::string_view name);

// The outcome of one request: its "data" object, a refusal (401 or 403), or a failure.
struct OpenRouterReply {
    enum Kind : std::uint8_t { Data, Unauthorized, Failed };
    Kind kind = Failed;
    nlohmann::json data;                                                // Data
    OpenRouterError error = OpenRouterError(OpenRouterError::Network);  // Failed
};

// A 2xx answer whose body is an object with an object "data" gives that object; 401 and 403
// give Unauthorized whatever the body; another status Http; anything else
// Unavailable. A send failure passes through.
OpenRouterReply openrouter_read_data(std::expected<apikey::JsonResponse, OpenRouterError> sent);

}  // namespace tallyfern::providers::openrouter
