#pragma once

// The MiniMax client record: the HTTP client and the token-plan address.

#include <expected>
#include <string>

#include "model/provider_error_enums.hpp"
#include "net/http_client.hpp"
#include "platform/credential_store.hpp"
#include "providers/apikey/send.hpp"

namespace tallyfern::providers::minimax {

struct MiniMaxClient {
    net::HttpClient http;
    std::string remains_url;  // {api}/v1/token_plan/remains
};

// Network when the HTTP client cannot be built.
[[nodiscard]] std::expected<MiniMaxClient, MiniMaxError> minimax_client_new(
    const apikey::ApiKeyProviderSettings& settings);

// The token-plan request, with "Content-Type: application/json" besides the usual headers.
[[nodiscard]] std::expected<apikey::JsonResponse, MiniMaxError> minimax_send(
    const MiniMaxClient& client, const platform::SecretBytes& key);

}  // namespace tallyfern::providers::minimax
