#include "providers/minimax/client.hpp"

#include "providers/apikey/key_fetch.hpp"

namespace tallyfern::providers::minimax {

std::expected<MiniMaxClient, MiniMaxError> minimax_client_new(
    const apikey::ApiKeyProviderSettings& settings) {
    auto http = apikey::api_key_http_client_as<MiniMaxError>(settings);
    if (!http) {
        return std::unexpected(http.error());
    }
    return MiniMaxClient{std::move(*http), settings.hosts.minimax_api + "/v1/token_plan/remains"};
}

std::expected<apikey::JsonResponse, MiniMaxError> minimax_send(const MiniMaxClient& client,
                                                               const platform::SecretBytes& key) {
    return apikey::api_key_send_as<MiniMaxError>(
        client.http, apikey::SendRequest{.url = &client.remains_url,
                                         .key = &key,
                                         .bare_key = false,
                                         .json_content_type = true,
                                         .log_name = "minimax token_plan"});
}

}  // namespace tallyfern::providers::minimax
