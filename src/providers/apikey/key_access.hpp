#pragma once

// What the four API-key providers share around their key store: the key lookup of a fetch, the
// detection, the status, and the snapshot a successful fetch assembles.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/snapshot.hpp"
#include "model/state_payloads.hpp"
#include "model/timestamp.hpp"
#include "platform/credential_store.hpp"
#include "settings/api_key_store.hpp"

namespace tallyfern::providers::apikey {

enum class KeyProblem : std::uint8_t {
    Missing,  // no source yields a key
    Storage,  // the credential store failed and no external key exists
};

// The effective key of the store (saved, else configuration file, else environment). The key
// is wiped when the returned value is destroyed.
[[nodiscard]] std::expected<platform::SecretBytes, KeyProblem> api_key_lookup(
    const settings::ApiKeyStore& store);

// Whether the store yields a key; a store failure counts as none. Sends nothing.
bool api_key_provider_detect_credentials(const settings::ApiKeyStore& store);

// The store's status; nothing when the store fails.
std::optional<ApiKeyStatus> api_key_status_or_none(const settings::ApiKeyStore& store);

// The snapshot of a successful fetch: no status metrics, notices or warnings, the empty usage
// history.
ProviderSnapshot api_key_snapshot(std::string_view provider_id, std::optional<std::string> plan,
                                  std::vector<QuotaWindow> quotas,
                                  std::vector<ValueMetric> value_metrics, Timestamp refreshed_at);

}  // namespace tallyfern::providers::apikey
