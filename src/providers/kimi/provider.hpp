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
#include "providers/apikey/key_provider.hpp"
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

struct KimiKeyTraits {
    using Client = KimiClient;
    using Error = KimiError;
    static constexpr auto fetch = &kimi_fetch_snapshot;
    static constexpr auto provider_error = &provider_error_from_kimi;
    static constexpr auto save = &settings::api_key_store_save_kimi;
    static constexpr auto clear = &settings::api_key_store_clear_kimi;
};

class KimiProvider final : public apikey::ApiKeyProvider<KimiKeyTraits> {
  public:
    using ApiKeyProvider::ApiKeyProvider;
};

// Fails with the Network error's ProviderError when the HTTP client cannot be built.
[[nodiscard]] std::expected<std::shared_ptr<KimiProvider>, ProviderError> new_kimi_provider();
[[nodiscard]] std::expected<std::shared_ptr<KimiProvider>, ProviderError> new_kimi_provider(
    const apikey::ApiKeyProviderSettings& settings);

}  // namespace tallyfern::providers::kimi
