#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tallyfern {

// Class of a provider failure. The numbering is fixed: it is the one-byte value of the kind.
enum class ProviderErrorKind : std::uint8_t {
    Authentication,
    Permission,
    RateLimited,
    Network,
    InvalidResponse,
    CredentialStorage,
    LocalData,
    Storage,
    Internal,
};

// The camelCase spelling used in JSON ("rateLimited").
std::string_view provider_error_kind_json(ProviderErrorKind kind);
// The PascalCase spelling used in log lines ("RateLimited").
std::string_view provider_error_kind_name(ProviderErrorKind kind);

// How a provider's refresh failed. Its text form is `message` alone.
struct ProviderError {
    ProviderErrorKind kind = ProviderErrorKind::Internal;
    // One whole user-facing sentence, shown on the provider's card.
    std::string message;
    // When set, the refresh service drops the shown snapshot instead of keeping it as stale.
    bool discard_snapshot = false;

    friend bool operator==(const ProviderError&, const ProviderError&) = default;
};

}  // namespace tallyfern
