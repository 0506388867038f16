#include "providers/minimax/provider.hpp"

#include <utility>

#include "providers/apikey/key_fetch.hpp"
#include "providers/minimax/mapper.hpp"

namespace tallyfern::providers::minimax {

ProviderDescriptor minimax_descriptor(const ProviderHosts& hosts) {
    ProviderDescriptor d;
    d.id = "minimax";
    d.display_name = "MiniMax";
    d.short_name = "M";
    d.fallback_enabled = false;
    d.links = {provider_link_new("Dashboard", hosts.minimax_console + "/console/plan"),
               provider_link_new("API Keys", hosts.minimax_console + "/console/access")};
    using enum MetricSection;
    d.metrics = {
        metric_descriptor_new("minimax.session", "Session", QuotaSource{"session", false}, true,
                              true, AlwaysVisible, true, "S", std::nullopt),
        metric_descriptor_new("minimax.weekly", "Weekly", QuotaSource{"weekly", false}, true, true,
                              AlwaysVisible, true, "W", std::nullopt),
    };
    return d;
}

std::expected<ProviderSnapshot, MiniMaxError> minimax_fetch_snapshot(
    const MiniMaxClient& client, const settings::ApiKeyStore& store, const platform::Clock& clock) {
    return apikey::api_key_fetch(
        apikey::KeyFetch<MiniMaxError>{"minimax", MiniMaxError::InvalidKey, {401, 403}}, store,
        clock, [&](const platform::SecretBytes& key) { return minimax_send(client, key); },
        [](const nlohmann::json& body, const platform::SecretBytes&) {
            return minimax_check_envelope(body);
        });
}

std::expected<std::shared_ptr<MiniMaxProvider>, ProviderError> new_minimax_provider() {
    return new_minimax_provider(apikey::ApiKeyProviderSettings{});
}

std::expected<std::shared_ptr<MiniMaxProvider>, ProviderError> new_minimax_provider(
    const apikey::ApiKeyProviderSettings& settings) {
    return apikey::api_key_provider_new<MiniMaxProvider>(
        "minimax", settings, minimax_client_new(settings), minimax_descriptor(settings.hosts));
}

}  // namespace tallyfern::providers::minimax
