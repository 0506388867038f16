#include "providers/openrouter/client.hpp"

#include <fmt/format.h>

namespace tallyfern::providers::openrouter {

std::expected<OpenRouterClient, OpenRouterError> openrouter_client_new(
    const apikey::ApiKeyProviderSettings& settings) {
    auto http = apikey::api_key_http_client(settings);
    if (!http) {
        return std::unexpected(OpenRouterError::Network);
    }
    return OpenRouterClient{std::move(*http), settings.hosts.openrouter_api + "/api/v1/credits",
                            settings.hosts.openrouter_api + "/api/v1/key"};
}

std::expected<apikey::JsonResponse, OpenRouterError> openrouter_send(
    const OpenRouterClient& client, const std::string& url, const platform::SecretBytes& key,
    std::string_view name) {
    const std::string log_name = fmt::format("openrouter {}", name);
    auto sent = apikey::api_key_send(client.http, apikey::SendRequest{.url = &url,
                                                                      .key = &key,
                                                                      .bare_key = false,
                                                                      .json_content_type = false,
                                                                      .log_name = log_name});
    if (!sent) {
        return std::unexpected(sent.error() == apikey::SendFailure::Network
                                   ? OpenRouterError::Network
                                   : OpenRouterError::Unavailable);
    }
    return std::move(*sent);
}

OpenRouterReply openrouter_read_data(std::expected<apikey::JsonResponse, OpenRouterError> sent) {
    const auto failed = [](OpenRouterError error) {
        return OpenRouterReply{OpenRouterReply::Failed, nullptr, error};
    };
    if (!sent) {
        return failed(sent.error());
    }
    const std::uint16_t status = sent->status;
    if (status == 401 || status == 403) {
        return OpenRouterReply{OpenRouterReply::Unauthorized, nullptr, OpenRouterError::Network};
    }
    if (!net::is_success_status(status)) {
        return failed(OpenRouterError(OpenRouterError::Http, status));
    }
    if (sent->body.is_object()) {
        const auto data = sent->body.find("data");
        if (data != sent->body.end() && data->is_object()) {
            return OpenRouterReply{OpenRouterReply::Data, std::move(*data),
                                   OpenRouterError::Network};
        }
    }
    return failed(OpenRouterError::Unavailable);
}

}  // namespace tallyfern::providers::openrouter
