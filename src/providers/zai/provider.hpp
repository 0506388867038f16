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
#include "providers/apikey/key_provider.hpp"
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

struct ZaiKeyTraits {
    using Client = std::expected<ZaiClient, ZaiError>;
    using Error = ZaiError;
    static constexpr auto fetch = &zai_fetch_snapshot;
    static constexpr auto provider_error = &provider_error_from_zai;
    static constexpr auto save = &settings::api_key_store_save_zai;
    static constexpr auto clear = &settings::api_key_store_clear_zai;
};

class ZaiProvider final : public apikey::ApiKeyProvider<ZaiKeyTraits> {
  public:
    using ApiKeyProvider::ApiKeyProvider;
};

// Never fails: a bad region or a client that cannot be built is kept and reported by every
// fetch.
std::shared_ptr<ZaiProvider> new_zai_provider();
std::shared_ptr<ZaiProvider> new_zai_provider(const apikey::ApiKeyProviderSettings& settings);

}  // namespace tallyfern::providers::zai
