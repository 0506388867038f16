#include "providers/zai/client.hpp"

#include <fmt/format.h>

#include "model/text.hpp"
#include "model/utf8.hpp"
#include "providers/apikey/json_numbers.hpp"
#include "providers/apikey/key_fetch.hpp"

namespace tallyfern::providers::zai {

std::optional<ZaiRegion> zai_region_from(const platform::Environment& environment) {
    const std::optional<std::string> value = environment.get(kRegionVariable);
    if (!value || !utf8::is_valid(*value)) {
        return ZaiRegion::Global;
    }
    const std::string region = ascii_lowercase(trim_unicode(*value));
    if (region.empty() || region == "global") {
        return ZaiRegion::Global;
    }
    if (region == "cn") {
        return ZaiRegion::China;
    }
    return std::nullopt;
}

std::expected<ZaiClient, ZaiError> zai_client_new(const apikey::ApiKeyProviderSettings& settings) {
    const std::optional<ZaiRegion> region = zai_region_from(*settings.sources.environment);
    if (!region) {
        return std::unexpected(ZaiError::RegionNotSet);
    }
    auto http = apikey::api_key_http_client_as<ZaiError>(settings);
    if (!http) {
        return std::unexpected(http.error());
    }
    const std::string& base =
        *region == ZaiRegion::China ? settings.hosts.zai_china_api : settings.hosts.zai_global_api;
    return ZaiClient{std::move(*http), *region, base + "/api/monitor/usage/quota/limit",
                     base + "/api/biz/subscription/list"};
}

std::expected<apikey::JsonResponse, ZaiError> zai_send(const ZaiClient& client,
                                                       const std::string& url,
                                                       const platform::SecretBytes& key,
                                                       std::string_view name) {
    const std::string log_name = fmt::format("zai {}", name);
    return apikey::api_key_send_as<ZaiError>(
        client.http, apikey::SendRequest{.url = &url,
                                         .key = &key,
                                         .bare_key = client.region == ZaiRegion::China,
                                         .json_content_type = false,
                                         .log_name = log_name});
}

}  // namespace tallyfern::providers::zai
