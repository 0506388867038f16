#pragma once

// The z.ai provider: the session, weekly and web-search windows and the plan name of a GLM
// Coding Plan key, from the global service or the China mainland one.

#include <expected>
#include <memory>
#include <string_view>

#include "model/descriptor.hpp"
#include "model/provider_error_enums.hpp"
#include "model/snapshot.hpp"
#include "platform/clock.hpp"
#include "providers/apikey/send.hpp"
#include "providers/hosts.hpp"
#include "providers/usage_provider.hpp"
#include "providers/zai/client.hpp"
#include "settings/api_key_store.hpp"

namespace tallyfern::providers::zai {

ProviderDescriptor zai_descriptor(const ProviderHosts& hosts = provider_hosts());

// The fetch: key lookup, the client's own failure, the quota request and its envelope, the
// subscription request for the plan name, the mapping.
[[nodiscard]] std::expected<ProviderSnapshot, ZaiError> zai_fetch_snapshot(
    const std::expected<ZaiClient, ZaiError>& client, const settings::ApiKeyStore& store,
    const platform::Clock& clock);

class ZaiProvider final : public UsageProvider {
  public:
    ZaiProvider(settings::ApiKeyStore store,
                std::shared_ptr<const std::expected<ZaiClient, ZaiError>> client,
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
    std::shared_ptr<const std::expected<ZaiClient, ZaiError>> client_;
    ProviderDescriptor descriptor_;
    std::shared_ptr<const platform::Clock> clock_;
};

// Never fails: a bad region or a client that cannot be built is kept and reported by every
// fetch.
std::shared_ptr<ZaiProvider> new_zai_provider();
std::shared_ptr<ZaiProvider> new_zai_provider(const apikey::ApiKeyProviderSettings& settings);

}  // namespace tallyfern::providers::zai
