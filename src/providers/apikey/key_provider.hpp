#pragma once

// The provider class the API-key providers share: a key store, a client, a descriptor and a
// clock. `Traits` names what differs between them:
//   Client          the client type the fetch is given
//   fetch           (const Client&, const ApiKeyStore&, const Clock&) -> expected<snapshot, Error>
//   provider_error  (const Error&) -> ProviderError
//   save, clear     the key store's save and clear in the provider's own error

#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "model/descriptor.hpp"
#include "model/provider_error.hpp"
#include "model/snapshot.hpp"
#include "platform/clock.hpp"
#include "platform/credential_store.hpp"
#include "providers/apikey/key_access.hpp"
#include "providers/apikey/send.hpp"
#include "providers/usage_provider.hpp"
#include "settings/api_key_store.hpp"

namespace tallyfern::providers::apikey {

// api_key_lookup with its problem as the provider's KeyStorage or MissingKey.
template <typename Error>
[[nodiscard]] std::expected<platform::SecretBytes, Error> api_key_lookup_as(
    const settings::ApiKeyStore& store) {
    auto key = api_key_lookup(store);
    if (!key) {
        return std::unexpected(
            Error(key.error() == KeyProblem::Storage ? Error::KeyStorage : Error::MissingKey));
    }
    return std::move(*key);
}

template <typename Traits>
class ApiKeyProvider : public UsageProvider {
  public:
    using KeyTraits = Traits;
    using Client = typename Traits::Client;

    ApiKeyProvider(settings::ApiKeyStore store, std::shared_ptr<const Client> client,
                   ProviderDescriptor descriptor, std::shared_ptr<const platform::Clock> clock)
        : store_(std::move(store)),
          client_(std::move(client)),
          descriptor_(std::move(descriptor)),
          clock_(std::move(clock)) {}

    ProviderDescriptor descriptor() const override { return descriptor_; }

    bool detect_credentials() const override { return api_key_provider_detect_credentials(store_); }

    [[nodiscard]] std::expected<ProviderSnapshot, ProviderError> fetch_snapshot() const override {
        auto snapshot = Traits::fetch(*client_, store_, *clock_);
        if (!snapshot) {
            return std::unexpected(Traits::provider_error(snapshot.error()));
        }
        return std::move(*snapshot);
    }

    RefreshOutcome refresh() const override { return plain_refresh(*this); }
    bool accepts_api_key() const override { return true; }

    [[nodiscard]] ApiKeyStateResult api_key_state() const override {
        if (auto status = api_key_status_or_none(store_)) {
            return std::optional<ApiKeyStatus>(*status);
        }
        return std::unexpected(Traits::provider_error(Traits::Error::KeyStorage));
    }

    [[nodiscard]] std::expected<void, ProviderError> save_api_key(
        std::string_view key) const override {
        if (auto saved = Traits::save(store_, key); !saved) {
            return std::unexpected(Traits::provider_error(saved.error()));
        }
        return {};
    }

    [[nodiscard]] std::expected<void, ProviderError> clear_api_key() const override {
        if (auto cleared = Traits::clear(store_); !cleared) {
            return std::unexpected(Traits::provider_error(cleared.error()));
        }
        return {};
    }

  private:
    settings::ApiKeyStore store_;
    std::shared_ptr<const Client> client_;
    ProviderDescriptor descriptor_;
    std::shared_ptr<const platform::Clock> clock_;
};

// The provider over the key store of `provider_id` from the settings' sources.
template <typename Provider>
std::shared_ptr<Provider> api_key_provider_make(std::string_view provider_id,
                                                const ApiKeyProviderSettings& settings,
                                                typename Provider::Client client,
                                                ProviderDescriptor descriptor) {
    return std::make_shared<Provider>(
        *settings::api_key_store_for_provider(provider_id, settings.sources),
        std::make_shared<const typename Provider::Client>(std::move(client)), std::move(descriptor),
        settings.clock);
}

// api_key_provider_make over a built client; a client that could not be built is its
// ProviderError.
template <typename Provider, typename Error>
[[nodiscard]] std::expected<std::shared_ptr<Provider>, ProviderError> api_key_provider_new(
    std::string_view provider_id, const ApiKeyProviderSettings& settings,
    std::expected<typename Provider::Client, Error> client, ProviderDescriptor descriptor) {
    if (!client) {
        return std::unexpected(Provider::KeyTraits::provider_error(client.error()));
    }
    return api_key_provider_make<Provider>(provider_id, settings, std::move(*client),
                                           std::move(descriptor));
}

}  // namespace tallyfern::providers::apikey
