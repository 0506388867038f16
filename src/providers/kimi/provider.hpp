#pragma once

// The Kimi provider: the five-hour and weekly windows and the membership level of a Kimi Code
// key, from one usage request.

#include <expected>
#include <memory>
#include <string_view>

#include "model/descriptor.hpp"
#include "model/provider_error_enums.hpp"
#include "model/snapshot.hpp"
#include "platform/clock.hpp"
#include "providers/apikey/send.hpp"
#include "providers/hosts.hpp"
#include "providers/kimi/client.hpp"
#include "providers/usage_provider.hpp"
#include "settings/api_key_store.hpp"

namespace tallyfern::providers::kimi {

ProviderDescriptor kimi_descriptor(const ProviderHosts& hosts = provider_hosts());

// The fetch: key lookup, the usage request (401 InvalidKey, any other status outside 200..299
// Http), the mapping.
[[nodiscard]] std::expected<ProviderSnapshot, KimiError> kimi_fetch_snapshot(
    const KimiClient& client, const settings::ApiKeyStore& store, const platform::Clock& clock);

class KimiProvider final : public UsageProvider {
  public:
    KimiProvider(settings::ApiKeyStore store, std::shared_ptr<const KimiClient> client,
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
    std::shared_ptr<const KimiClient> client_;
    ProviderDescriptor descriptor_;
    std::shared_ptr<const platform::Clock> clock_;
};

// Fails with the Network error's ProviderError when the HTTP client cannot be built.
[[nodiscard]] std::expected<std::shared_ptr<KimiProvider>, ProviderError> new_kimi_provider();
[[nodiscard]] std::expected<std::shared_ptr<KimiProvider>, ProviderError> new_kimi_provider(
    const apikey::ApiKeyProviderSettings& settings);

}  // namespace tallyfern::providers::kimi
