#pragma once

// The single entry point for refreshing one provider. It answers from the service's state when
// no refresh is needed (cache window, failure backoff), runs at most one refresh per provider at
// a time, lets concurrent callers share the running refresh or queue one forced follow-up, and
// hands back the provider's state once the generation it waited for has finished.

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "model/state_payloads.hpp"
#include "service/refresh_service.hpp"

namespace tallyfern::service {

inline constexpr std::string_view kUnknownProviderMessage = "Unknown provider.";
inline constexpr std::string_view kRefreshUnavailableMessage =
    "Provider refresh is temporarily unavailable.";
inline constexpr std::string_view kRefreshTimedOutMessage = "Provider refresh timed out.";
inline constexpr std::string_view kRefreshStoppedMessage = "Provider refresh stopped unexpectedly.";

// Generations never wrap: the largest value plus one stays the largest value.
constexpr std::uint64_t next_generation(std::uint64_t g) {
    return g == std::numeric_limits<std::uint64_t>::max() ? g : g + 1;
}

// Refreshes one provider (forced: ignoring the cache window and the backoff) and returns its
// state afterwards. Always a state: failures show as its error and error kind. Runs on the
// runtime; the provider's refresh itself runs on the runtime's blocking pool.
asio::awaitable<ProviderState> refresh_provider(RefreshServiceHandle service,
                                                std::string provider_id, bool force);

// The worker of one provider: runs the slot's active generation and, while follow-ups are
// queued, the next ones. Spawned by refresh_provider.
asio::awaitable<void> run_refresh_worker(RefreshServiceHandle service, std::string provider_id,
                                         std::shared_ptr<RefreshSlot> slot, bool force);

}  // namespace tallyfern::service
