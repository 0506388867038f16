#pragma once

// The MiniMax provider: the session and weekly windows of a MiniMax token plan, from one
// request.

#include <expected>
#include <memory>
#include <string_view>

#include "model/descriptor.hpp"
#include "model/provider_error_enums.hpp"
#include "model/snapshot.hpp"
#include "platform/clock.hpp"
#include "providers/apikey/send.hpp"
#include "providers/hosts.hpp"
#include "providers/minimax/client.hpp"
#include "providers/usage_provider.hpp"
#include "settings/api_key_store.hpp"

namespace tallyfern::providers::minimax {

ProviderDescriptor minimax_descriptor(const ProviderHosts& hosts = provider_hosts());

// The fetch: key lookup, the token-plan request (401 and 403 InvalidKey, any other status
// outside 200..299 Http), the envelope and the mapping.
[[nodiscard]] std::expected<ProviderSnapshot, MiniMaxError> minimax_fetch_snapshot(
    const MiniMaxClient& client, const settings::ApiKeyStore& store, const platform::Clock& clock);

class MiniMaxProvider final : public UsageProvider {
  public:
    MiniMaxProvider(settings::ApiKeyStore store, std::shared_ptr<const MiniMaxClient> client,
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
    std::shared_ptr<const MiniMaxClient> client_;
    ProviderDescriptor descriptor_;
    std::shared_ptr<const platform::Clock> clock_;
};

// Fails with the Network error's ProviderError when the HTTP client cannot be built.
[[nodiscard]] std::expected<std::shared_ptr<MiniMaxProvider>, ProviderError> new_minimax_provider();
[[nodiscard]] std::expected<std::shared_ptr<MiniMaxProvider>, ProviderError> new_minimax_provider(
    const apikey::ApiKeyProviderSettings& settings);

}  // namespace tallyfern::providers::minimax
