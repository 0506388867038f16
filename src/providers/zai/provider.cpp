#include "providers/zai/provider.hpp"

#include <utility>

#include "providers/apikey/key_access.hpp"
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
    auto key = apikey::api_key_lookup_as<ZaiError>(store);
    if (!key) {
        return std::unexpected(key.error());
    }
    if (!client) {
        return std::unexpected(client.error());
    }
    if (!apikey::api_key_is_sendable(key->view())) {
        return std::unexpected(ZaiError::KeyInvalidInRegion);
    }
    auto quota = zai_send(*client, client->quota_url, *key, "quota");
    if (!quota) {
        return std::unexpected(quota.error());
    }
    if (quota->status == 401 || quota->status == 403) {
        return std::unexpected(ZaiError::KeyInvalidInRegion);
    }
    if (!net::is_success_status(quota->status)) {
        return std::unexpected(ZaiError(ZaiError::Http, quota->status));
    }
    if (zai_check_envelope(quota->body)) {
        return std::unexpected(ZaiError::NoActivePlan);
    }
    auto subscription = zai_send(*client, client->subscription_url, *key, "subscription");
    const bool has_subscription = subscription && net::is_success_status(subscription->status);
    auto limits = zai_map_limits(quota->body, has_subscription ? &subscription->body : nullptr);
    if (!limits) {
        return std::unexpected(limits.error());
    }
    return apikey::api_key_snapshot("zai", std::move(limits->plan), std::move(limits->quotas), {},
                                    clock.now());
}

std::shared_ptr<ZaiProvider> new_zai_provider() {
    return new_zai_provider(apikey::ApiKeyProviderSettings{});
}

std::shared_ptr<ZaiProvider> new_zai_provider(const apikey::ApiKeyProviderSettings& settings) {
    return apikey::api_key_provider_make<ZaiProvider>("zai", settings, zai_client_new(settings),
                                                      zai_descriptor(settings.hosts));
}

}  // namespace tallyfern::providers::zai
