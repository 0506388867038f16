#include "providers/kimi/client.hpp"

namespace tallyfern::providers::kimi {

std::expected<KimiClient, KimiError> kimi_client_new(
    const apikey::ApiKeyProviderSettings& settings) {
    auto http = apikey::api_key_http_client(settings);
    if (!http) {
        return std::unexpected(KimiError::Network);
    }
    return KimiClient{std::move(*http), settings.hosts.kimi_api + "/coding/v1/usages"};
}

std::expected<apikey::JsonResponse, KimiError> kimi_send(const KimiClient& client,
                                                         const platform::SecretBytes& key) {
    auto sent = apikey::api_key_send(client.http, apikey::SendRequest{.url = &client.usages_url,
                                                                      .key = &key,
                                                                      .bare_key = false,
                                                                      .json_content_type = false,
                                                                      .log_name = "kimi usages"});
    if (!sent) {
        return std::unexpected(sent.error() == apikey::SendFailure::Network
                                   ? KimiError::Network
                                   : KimiError::Unavailable);
    }
    return std::move(*sent);
}

}  // namespace tallyfern::providers::kimi
