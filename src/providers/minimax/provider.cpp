#include "providers/minimax/provider.hpp"

#include <utility>

#include "providers/apikey/key_access.hpp"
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
    auto key = apikey::api_key_lookup(store);
    if (!key) {
        return std::unexpected(key.error() == apikey::KeyProblem::Storage
                                   ? MiniMaxError::KeyStorage
                                   : MiniMaxError::MissingKey);
    }
    if (!apikey::api_key_is_sendable(key->view())) {
        return std::unexpected(MiniMaxError::InvalidKey);
    }
    auto sent = minimax_send(client, *key);
    if (!sent) {
        return std::unexpected(sent.error());
    }
    if (sent->status == 401 || sent->status == 403) {
        return std::unexpected(MiniMaxError::InvalidKey);
    }
    if (!net::is_success_status(sent->status)) {
        return std::unexpected(MiniMaxError(MiniMaxError::Http, sent->status));
    }
    auto plan = minimax_check_envelope(sent->body);
    if (!plan) {
        return std::unexpected(plan.error());
    }
    return apikey::api_key_snapshot("minimax", std::move(plan->plan), std::move(plan->quotas), {},
                                    clock.now());
}

MiniMaxProvider::MiniMaxProvider(settings::ApiKeyStore store,
                                 std::shared_ptr<const MiniMaxClient> client,
                                 ProviderDescriptor descriptor,
                                 std::shared_ptr<const platform::Clock> clock)
    : store_(std::move(store)),
      client_(std::move(client)),
      descriptor_(std::move(descriptor)),
      clock_(std::move(clock)) {}

bool MiniMaxProvider::detect_credentials() const {
    return apikey::api_key_provider_detect_credentials(store_);
}

std::expected<ProviderSnapshot, ProviderError> MiniMaxProvider::fetch_snapshot() const {
    auto snapshot = minimax_fetch_snapshot(*client_, store_, *clock_);
    if (!snapshot) {
        return std::unexpected(provider_error_from_minimax(snapshot.error()));
    }
    return std::move(*snapshot);
}

ApiKeyStateResult MiniMaxProvider::api_key_state() const {
    if (auto status = apikey::api_key_status_or_none(store_)) {
        return std::optional<ApiKeyStatus>(*status);
    }
    return std::unexpected(provider_error_from_minimax(MiniMaxError::KeyStorage));
}

std::expected<void, ProviderError> MiniMaxProvider::save_api_key(std::string_view key) const {
    if (auto saved = settings::api_key_store_save_minimax(store_, key); !saved) {
        return std::unexpected(provider_error_from_minimax(saved.error()));
    }
    return {};
}

std::expected<void, ProviderError> MiniMaxProvider::clear_api_key() const {
    if (auto cleared = settings::api_key_store_clear_minimax(store_); !cleared) {
        return std::unexpected(provider_error_from_minimax(cleared.error()));
    }
    return {};
}

std::expected<std::shared_ptr<MiniMaxProvider>, ProviderError> new_minimax_provider() {
    return new_minimax_provider(apikey::ApiKeyProviderSettings{});
}

std::expected<std::shared_ptr<MiniMaxProvider>, ProviderError> new_minimax_provider(
    const apikey::ApiKeyProviderSettings& settings) {
    auto client = minimax_client_new(settings);
    if (!client) {
        return std::unexpected(provider_error_from_minimax(client.error()));
    }
    return std::make_shared<MiniMaxProvider>(
        *settings::api_key_store_for_provider("minimax", settings.sources),
        std::make_shared<const MiniMaxClient>(std::move(*client)),
        minimax_descriptor(settings.hosts), settings.clock);
}

}  // namespace tallyfern::providers::minimax
