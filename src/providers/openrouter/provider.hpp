#pragma once

// The OpenRouter provider: credits, balance, key limit and spend of an OpenRouter API key. Its
// two requests (credits and key) run at once on two threads.

#include <expected>
#include <memory>
#include <string_view>

#include "model/descriptor.hpp"
#include "model/provider_error_enums.hpp"
#include "model/snapshot.hpp"
#include "platform/clock.hpp"
#include "providers/apikey/send.hpp"
#include "providers/hosts.hpp"
#include "providers/openrouter/client.hpp"
#include "providers/usage_provider.hpp"
#include "settings/api_key_store.hpp"

namespace tallyfern::providers::openrouter {

ProviderDescriptor openrouter_descriptor(const ProviderHosts& hosts = provider_hosts());

// The fetch: key lookup, both requests, the mapping, and the error order when neither answer
// yields anything.
[[nodiscard]] std::expected<ProviderSnapshot, OpenRouterError> openrouter_fetch_snapshot(
    const OpenRouterClient& client, const settings::ApiKeyStore& store,
    const platform::Clock& clock);

// Saves the trimmed key; a blank key or a store refusal is KeyStorage. Nothing is logged.
[[nodiscard]] std::expected<void, OpenRouterError> openrouter_save_api_key(
    const settings::ApiKeyStore& store, std::string_view key);
[[nodiscard]] std::expected<void, OpenRouterError> openrouter_clear_api_key(
    const settings::ApiKeyStore& store);

class OpenRouterProvider final : public UsageProvider {
  public:
    OpenRouterProvider(settings::ApiKeyStore store, std::shared_ptr<const OpenRouterClient> client,
                       ProviderDescriptor descriptor, std::shared_ptr<const platform::Clock> clock);

    ProviderDescriptor descriptor() const override { return descriptor_; }
    bool detect_credentials() const override;
    [[nodiscard]] std::expected<ProviderSnapshot, ProviderError> fetch_snapshot() const override;
    RefreshOutcome refresh() const override { return plain_refresh(*this); }
    bool accepts_api_key() const override { return true; }
    [[nodiscard]] ApiKeyStateResult api_key_state() const override;
    [[nodiscard]] std::expected<void, ProviderError> save_api_key(
        std::string_view key) const override;
    [[nodiscard]] std::expected<void, ProviderError> clear_api_key() const override;

  private:
    settings::ApiKeyStore store_;
    std::shared_ptr<const OpenRouterClient> client_;
    ProviderDescriptor descriptor_;
    std::shared_ptr<const platform::Clock> clock_;
};

// The provider over the system sources and hosts; fails with the Network error's
// ProviderError when the HTTP client cannot be built.
[[nodiscard]] std::expected<std::shared_ptr<OpenRouterProvider>, ProviderError>
new_openrouter_provider();
[[nodiscard]] std::expected<std::shared_ptr<OpenRouterProvider>, ProviderError>
new_openrouter_provider(const apikey::ApiKeyProviderSettings& settings);

}  // namespace tallyfern::providers::openrouter
