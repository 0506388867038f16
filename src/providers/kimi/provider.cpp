#include "providers/kimi/provider.hpp"

#include <utility>

#include "providers/apikey/key_access.hpp"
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
    auto key = apikey::api_key_lookup(store);
    if (!key) {
        return std::unexpected(key.error() == apikey::KeyProblem::Storage ? KimiError::KeyStorage
                                                                          : KimiError::MissingKey);
    }
    if (!apikey::api_key_is_sendable(key->view())) {
        return std::unexpected(KimiError::InvalidKey);
    }
    auto sent = kimi_send(client, *key);
    if (!sent) {
        return std::unexpected(sent.error());
    }
    if (sent->status == 401) {
        return std::unexpected(KimiError::InvalidKey);
    }
    if (!net::is_success_status(sent->status)) {
        return std::unexpected(KimiError(KimiError::Http, sent->status));
    }
    auto usage = kimi_map_usage(sent->body);
    if (!usage) {
        return std::unexpected(usage.error());
    }
    return apikey::api_key_snapshot("kimi", std::move(usage->plan), std::move(usage->quotas), {},
                                    clock.now());
}

KimiProvider::KimiProvider(settings::ApiKeyStore store, std::shared_ptr<const KimiClient> client,
                           ProviderDescriptor descriptor,
                           std::shared_ptr<const platform::Clock> clock)
    : store_(std::move(store)),
      client_(std::move(client)),
      descriptor_(std::move(descriptor)),
      clock_(std::move(clock)) {}

bool KimiProvider::detect_credentials() const {
    return apikey::api_key_provider_detect_credentials(store_);
}

std::expected<ProviderSnapshot, ProviderError> KimiProvider::fetch_snapshot() const {
    auto snapshot = kimi_fetch_snapshot(*client_, store_, *clock_);
    if (!snapshot) {
        return std::unexpected(provider_error_from_kimi(snapshot.error()));
    }
    return std::move(*snapshot);
}

ApiKeyStateResult KimiProvider::api_key_state() const {
    if (auto status = apikey::api_key_status_or_none(store_)) {
        return std::optional<ApiKeyStatus>(*status);
    }
    return std::unexpected(provider_error_from_kimi(KimiError::KeyStorage));
}

std::expected<void, ProviderError> KimiProvider::save_api_key(std::string_view key) const {
    if (auto saved = settings::api_key_store_save_kimi(store_, key); !saved) {
        return std::unexpected(provider_error_from_kimi(saved.error()));
    }
    return {};
}

std::expected<void, ProviderError> KimiProvider::clear_api_key() const {
    if (auto cleared = settings::api_key_store_clear_kimi(store_); !cleared) {
        return std::unexpected(provider_error_from_kimi(cleared.error()));
    }
    return {};
}

std::expected<std::shared_ptr<KimiProvider>, ProviderError> new_kimi_provider() {
    return new_kimi_provider(apikey::ApiKeyProviderSettings{});
}

std::expected<std::shared_ptr<KimiProvider>, ProviderError> new_kimi_provider(
    const apikey::ApiKeyProviderSettings& settings) {
    auto client = kimi_client_new(settings);
    if (!client) {
        return std::unexpected(provider_error_from_kimi(client.error()));
    }
    return std::make_shared<KimiProvider>(
        *settings::api_key_store_for_provider("kimi", settings.sources),
        std::make_shared<const KimiClient>(std::move(*client)), kimi_descriptor(settings.hosts),
        settings.clock);
}

}  // namespace tallyfern::providers::kimi
