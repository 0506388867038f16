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
#include "providers/apikey/key_provider.hpp"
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

struct OpenRouterKeyTraits {
    using Client = OpenRouterClient;
    using Error = OpenRouterError;
    static constexpr auto fetch = &openrouter_fetch_snapshot;
    static constexpr auto provider_error = &provider_error_from_openrouter;
    static constexpr auto save = &openrouter_save_api_key;
    static constexpr auto clear = &openrouter_clear_api_key;
};

class OpenRouterProvider final : public apikey::ApiKeyProvider<OpenRouterKeyTraits> {
  public:
    using ApiKeyProvider::ApiKeyProvider;
};

// The provider over the system sources and hosts; fails with the Network error's
// ProviderError when the HTTP client cannot be built.
[[nodiscard]] std::expected<std::shared_ptr<OpenRouterProvider>, ProviderError>
new_openrouter_provider();
[[nodiscard]] std::expected<std::shared_ptr<OpenRouterProvider>, ProviderError>
new_openrouter_provider(const apikey::ApiKeyProviderSettings& settings);

}  // namespace tallyfern::providers::openrouter
