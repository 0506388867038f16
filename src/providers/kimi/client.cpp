#include "providers/kimi/client.hpp"

#include "providers/apikey/key_fetch.hpp"

namespace tallyfern::providers::kimi {

std::expected<KimiClient, KimiError> kimi_client_new(
    const apikey::ApiKeyProviderSettings& settings) {
    auto http = apikey::api_key_http_client_as<KimiError>(settings);
    if (!http) {
        return std::unexpected(http.error());
    }
    return KimiClient{std::move(*http), settings.hosts.kimi_api + "/coding/v1/usages"};
}

std::expected<apikey::JsonResponse, KimiError> kimi_send(const KimiClient& client,
                                                         const platform::SecretBytes& key) {
    return apikey::api_key_send_as<KimiError>(client.http,
                                              apikey::SendRequest{.url = &client.usages_url,
                                                                  .key = &key,
                                                                  .bare_key = false,
                                                                  .json_content_type = false,
                                                                  .log_name = "kimi usages"});
}

}  // namespace tallyfern::providers::kimi
