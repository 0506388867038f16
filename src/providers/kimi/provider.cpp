#include "providers/kimi/provider.hpp"

#include <utility>

#include "providers/apikey/key_fetch.hpp"
#include "providers/kimi/mapper.hpp"

namespace tallyfern::providers::kimi {

ProviderDescriptor kimi_descriptor(const ProviderHosts& hosts) {
    ProviderDescriptor d;
    d.id = "kimi";
    d.display_name = "Kimi";
    d.short_name = "K";
    d.fallback_enabled = false;
    const std::string console = hosts.kimi_web + "/code/console";
    d.links = {provider_link_new("Dashboard", console), provider_link_new("API Keys", console)};
    using enum MetricSection;
    d.metrics = {
        metric_descriptor_new("kimi.session", "Session", QuotaSource{"session", false}, true, true,
                              AlwaysVisible, true, "S", std::nullopt),
        metric_descriptor_new("kimi.weekly", "Weekly", QuotaSource{"weekly", false}, true, true,
                              AlwaysVisible, true, "W", std::nullopt),
    };
    return d;
}

std::expected<ProviderSnapshot, KimiError> kimi_fetch_snapshot(const KimiClient& client,
                                                               const settings::ApiKeyStore& store,
                                                               const platform::Clock& clock) {
    return apikey::api_key_fetch(
        apikey::KeyFetch<KimiError>{"kimi", KimiError::InvalidKey, {401}}, store, clock,
        [&](const platform::SecretBytes& key) { return kimi_send(client, key); },
        [](const nlohmann::json& body, const platform::SecretBytes&) {
            return kimi_map_usage(body);
        });
}

std::expected<std::shared_ptr<KimiProvider>, ProviderError> new_kimi_provider() {
    return new_kimi_provider(apikey::ApiKeyProviderSettings{});
}

std::expected<std::shared_ptr<KimiProvider>, ProviderError> new_kimi_provider(
    const apikey::ApiKeyProviderSettings& settings) {
    return apikey::api_key_provider_new<KimiProvider>("kimi", settings, kimi_client_new(settings),
                                                      kimi_descriptor(settings.hosts));
}

}  // namespace tallyfern::providers::kimi
