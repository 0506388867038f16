#pragma once

// The z.ai client record: the region chosen by TALLYFERN_ZAI_REGION (read once, when the
// provider is built), the HTTP client, and the quota and subscription addresses of that
// region's service.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "model/provider_error_enums.hpp"
#include "net/http_client.hpp"
#include "platform/credential_store.hpp"
#include "platform/environment.hpp"
#include "providers/apikey/send.hpp"

namespace tallyfern::providers::zai {

enum class ZaiRegion : std::uint8_t { Global, China };

inline constexpr std::string_view kRegionVariable = "TALLYFERN_ZAI_REGION";

// Unset, not UTF-8, empty or "global" (trimmed, any letter case) is Global; "cn" is China;
// anything else nothing.
std::optional<ZaiRegion> zai_region_from(const platform::Environment& environment);

struct ZaiClient {
    net::HttpClient http;
    ZaiRegion region = ZaiRegion::Global;
    std::string quota_url;         // {base}/api/monitor/usage/quota/limit
    std::string subscription_url;  // {base}/api/biz/subscription/list
};

// RegionNotSet for an unknown region, Network when the HTTP client cannot be built.
[[nodiscard]] std::expected<ZaiClient, ZaiError> zai_client_new(
    const apikey::ApiKeyProviderSettings& settings);

// One request, `name` "quota" or "subscription"; the China service takes the key without
// "Bearer ".
[[nodiscard]] std::expected<apikey::JsonResponse, ZaiError> zai_send(
    const ZaiClient& client, const std::string& url, const platform::SecretBytes& key,
    std::string_view name);

}  // namespace tallyfern::providers::zai
