#pragma once

// The Kimi client record: the HTTP client and the usage address.

#include <expected>
#include <string>

#include "model/provider_error_enums.hpp"
#include "net/http_client.hpp"
#include "platform/credential_store.hpp"
#include "providers/apikey/send.hpp"

namespace tallyfern::providers::kimi {

struct KimiClient {
    net::HttpClient http;
    std::string usages_url;  // {api}/coding/v1/usages
};

// Network when the HTTP client cannot be built.
[[nodiscard]] std::expected<KimiClient, KimiError> kimi_client_new(
    const apikey::ApiKeyProviderSettings& settings);

[[nodiscard]] std::expected<apikey::JsonResponse, KimiError> kimi_send(
    const KimiClient& client, const platform::SecretBytes& key);

}  // namespace tallyfern::providers::kimi
