#include "providers/usage_provider.hpp"

namespace tallyfern::providers {

ProviderError api_key_not_accepted_error() {
    return ProviderError{ProviderErrorKind::Internal, "That provider does not accept an API key.",
                         false};
}

RefreshOutcome plain_refresh(const UsageProvider& provider) {
    return RefreshOutcome{provider.fetch_snapshot(), std::nullopt, std::nullopt,
                          SnapshotSource::Live};
}

}  // namespace tallyfern::providers
