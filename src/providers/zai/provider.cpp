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
    auto key = apikey::api_key_lookup(store);
    if (!key) {
        return std::unexpected(key.error() == apikey::KeyProblem::Storage ? ZaiError::KeyStorage
                                                                          : ZaiError::MissingKey);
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

ZaiProvider::ZaiProvider(settings::ApiKeyStore store,
                         std::shared_ptr<const std::expected<ZaiClient, ZaiError>> client,
                         ProviderDescriptor descriptor,
                         std::shared_ptr<const platform::Clock> clock)
    : store_(std::move(store)),
      client_(std::move(client)),
      descriptor_(std::move(descriptor)),
      clock_(std::move(clock)) {}

bool ZaiProvider::detect_credentials() const {
    return apikey::api_key_provider_detect_credentials(store_);
}

std::expected<ProviderSnapshot, ProviderError> ZaiProvider::fetch_snapshot() const {
    auto snapshot = zai_fetch_snapshot(*client_, store_, *clock_);
    if (!snapshot) {
        return std::unexpected(provider_error_from_zai(snapshot.error()));
    }
    return std::move(*snapshot);
}

ApiKeyStateResult ZaiProvider::api_key_state() const {
    if (auto status = apikey::api_key_status_or_none(store_)) {
        return std::optional<ApiKeyStatus>(*status);
    }
    return std::unexpected(provider_error_from_zai(ZaiError::KeyStorage));
}

std::expected<void, ProviderError> ZaiProvider::save_api_key(std::string_view key) const {
    if (auto saved = settings::api_key_store_save_zai(store_, key); !saved) {
        return std::unexpected(provider_error_from_zai(saved.error()));
    }
    return {};
}

std::expected<void, ProviderError> ZaiProvider::clear_api_key() const {
    if (auto cleared = settings::api_key_store_clear_zai(store_); !cleared) {
        return std::unexpected(provider_error_from_zai(cleared.error()));
    }
    return {};
}

std::shared_ptr<ZaiProvider> new_zai_provider() {
    return new_zai_provider(apikey::ApiKeyProviderSettings{});
}

std::shared_ptr<ZaiProvider> new_zai_provider(const apikey::ApiKeyProviderSettings& settings) {
    return std::make_shared<ZaiProvider>(
        *settings::api_key_store_for_provider("zai", settings.sources),
        std::make_shared<const std::expected<ZaiClient, ZaiError>>(zai_client_new(settings)),
        zai_descriptor(settings.hosts), settings.clock);
}

}  // namespace tallyfern::providers::zai
