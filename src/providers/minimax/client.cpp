#include "providers/minimax/client.hpp"

namespace tallyfern::providers::minimax {

std::expected<MiniMaxClient, MiniMaxError> minimax_client_new(
    const apikey::ApiKeyProviderSettings& settings) {
    auto http = apikey::api_key_http_client(settings);
    if (!http) {
        return std::unexpected(MiniMaxError::Network);
    }
    return MiniMaxClient{std::move(*http), settings.hosts.minimax_api + "/v1/token_plan/remains"};
}

std::expected<apikey::JsonResponse, MiniMaxError> minimax_send(const MiniMaxClient& client,
                                                               const platform::SecretBytes& key) {
    auto sent =
        apikey::api_key_send(client.http, apikey::SendRequest{.url = &client.remains_url,
                                                              .key = &key,
                                                              .bare_key = false,
                                                              .json_content_type = true,
                                                              .log_name = "minimax token_plan"});
    if (!sent) {
        return std::unexpected(sent.error() == apikey::SendFailure::Network
                                   ? MiniMaxError::Network
                                   : MiniMaxError::Unavailable);
    }
    return std::move(*sent);
}

}  // namespace tallyfern::providers::minimax
