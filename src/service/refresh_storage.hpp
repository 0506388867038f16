#pragma once

// The two steps between a provider's answer and what the web UI sees: the metric contract
// check and the storing of the outcome.

#include <expected>
#include <string_view>

#include "model/provider_error.hpp"
#include "model/snapshot.hpp"
#include "model/state_payloads.hpp"
#include "providers/registry.hpp"
#include "providers/usage_provider.hpp"
#include "service/refresh_service.hpp"

namespace tallyfern::service {

inline constexpr std::string_view kMetricContractMessage =
    "Provider data does not match its registered metric contract.";
inline constexpr std::string_view kAccountStateNotSavedMessage =
    "The refreshed account state could not be saved.";
inline constexpr std::string_view kSnapshotNotCachedMessage =
    "Usage refreshed, but the last successful snapshot could not be cached.";

// The snapshot unchanged when it holds only what the provider's registered metrics promise;
// otherwise the internal contract error. Pure.
[[nodiscard]] std::expected<ProviderSnapshot, ProviderError> check_metric_contract(
    const providers::ProviderRegistry& registry, std::string_view provider_id,
    ProviderSnapshot snapshot);

// Stores an outcome, in this order: the refreshed account in the settings, a live snapshot in
// the database, then the in-memory state. Returns the provider's new state as
// refresh_service_provider_state reads it; problems show as the state's error.
ProviderState refresh_service_persist_snapshot(RefreshService& service,
                                               std::string_view provider_id,
                                               providers::RefreshOutcome outcome);

}  // namespace tallyfern::service
