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
#include "providers/apikey/key_provider.hpp"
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

struct MiniMaxKeyTraits {
    using Client = MiniMaxClient;
    using Error = MiniMaxError;
    static constexpr auto fetch = &minimax_fetch_snapshot;
    static constexpr auto provider_error = &provider_error_from_minimax;
    static constexpr auto save = &settings::api_key_store_save_minimax;
    static constexpr auto clear = &settings::api_key_store_clear_minimax;
};

class MiniMaxProvider final : public apikey::ApiKeyProvider<MiniMaxKeyTraits> {
  public:
    using ApiKeyProvider::ApiKeyProvider;
};

// Fails with the Network error's ProviderError when the HTTP client cannot be built.
[[nodiscard]] std::expected<std::shared_ptr<MiniMaxProvider>, ProviderError> new_minimax_provider();
[[nodiscard]] std::expected<std::shared_ptr<MiniMaxProvider>, ProviderError> new_minimax_provider(
    const apikey::ApiKeyProviderSettings& settings);

}  // namespace tallyfern::providers::minimax
