#include "providers/zai/provider.hpp"

#include <utility>

#include "providers/apikey/key_fetch.hpp"
#include "providers/zai/mapper.hpp"

namespace tallyfern::providers::zai {

ProviderDescriptor zai_descriptor(const ProviderHosts& hosts) {
    ProviderDescriptor d;
    d.id = "zai";
    d.display_name = "Z.ai";
    d.short_name = "Z";
    d.fallback_enabled = false;
    d.links = {
        provider_link_new("Dashboard",
                          hosts.zai_web + "/manage-apikey/coding-plan/personal/my-plan"),
        provider_link_new("API Keys", hosts.zai_web + "/manage-apikey/apikey-list"),
    };
    using enum MetricSection;
    d.metrics = {
        metric_descriptor_new("zai.session", "Session", QuotaSource{"session", false}, true, true,
                              AlwaysVisible, true, "S", std::nullopt),
        metric_descriptor_new("zai.weekly", "Weekly", QuotaSource{"weekly", false}, true, true,
                              AlwaysVisible, true, "W", std::nullopt),
        metric_descriptor_new("zai.webSearches", "Web Searches", QuotaSource{"webSearches", false},
                              true, true, OnDemand, false, "Search", std::nullopt),
    };
    return d;
}

std::expected<ProviderSnapshot, ZaiError> zai_fetch_snapshot(
    const std::expected<ZaiClient, ZaiError>& client, const settings::ApiKeyStore& store,
    const platform::Clock& clock) {
    const apikey::KeyFetch<ZaiError> fetch{
        "zai",
        ZaiError::KeyInvalidInRegion,
        {401, 403},
        client ? std::nullopt : std::optional<ZaiError>(client.error())};
    return apikey::api_key_fetch(
        fetch, store, clock,
        [&](const platform::SecretBytes& key) {
            return zai_send(*client, client->quota_url, key, "quota");
        },
        [&](const nlohmann::json& quota,
            const platform::SecretBytes& key) -> std::expected<ZaiLimits, ZaiError> {
            if (zai_check_envelope(quota)) {
                return std::unexpected(ZaiError::NoActivePlan);
            }
            auto subscription = zai_send(*client, client->subscription_url, key, "subscription");
            const bool has_subscription =
                subscription && net::is_success_status(subscription->status);
            return zai_map_limits(quota, has_subscription ? &subscription->body : nullptr);
        });
}

std::shared_ptr<ZaiProvider> new_zai_provider() {
    return new_zai_provider(apikey::ApiKeyProviderSettings{});
}

std::shared_ptr<ZaiProvider> new_zai_provider(const apikey::ApiKeyProviderSettings& settings) {
    return apikey::api_key_provider_make<ZaiProvider>("zai", settings, zai_client_new(settings),
                                                      zai_descriptor(settings.hosts));
}

}  // namespace tallyfern::providers::zai
