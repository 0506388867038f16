#pragma once

// A batch refreshes a list of providers at once: one task per provider through
// refresh_provider, results collected as they arrive over an unbounded channel.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "async/channel.hpp"
#include "model/state_payloads.hpp"
#include "service/refresh_loop_ports.hpp"
#include "service/refresh_service.hpp"

namespace tallyfern::service {

// Why a batch runs. Scheduled batches respect the cache window and the backoff and skip
// providers that refresh only on request; the others force every refresh.
enum class RefreshTrigger : std::uint8_t { Scheduled = 0, ProviderEnabled = 1, Manual = 2 };

// "Scheduled", "ProviderEnabled" or "Manual".
std::string_view refresh_trigger_name(RefreshTrigger trigger);

struct BatchCounts {
    std::size_t spawned = 0;
    std::size_t received = 0;
    std::size_t ok = 0;
    std::size_t failed = 0;

    friend bool operator==(const BatchCounts&, const BatchCounts&) = default;
};

// Called once per received result, in arrival order, on the batch's own task.
using BatchResultStep = std::function<void(const ProviderState&)>;

// Runs the batch; returns when every spawned task has reported or ended. Unknown ids are
// refreshed too (and fail with "Unknown provider.").
asio::awaitable<BatchCounts> refresh_batch(RefreshServiceHandle service,
                                           std::vector<std::string> provider_ids,
                                           RefreshTrigger trigger, BatchResultStep on_result);

// One provider's task: refresh_provider (forced unless scheduled), its state sent over `results`.
asio::awaitable<void> batch_provider_refresh_task(RefreshServiceHandle service,
                                                  std::string provider_id, RefreshTrigger trigger,
                                                  async::ChannelSender<ProviderState> results);

// A batch whose every result is announced at once ("settings-state" first when the account
// revision moved since `seen`, then "usage-state"); then stamps the last full refresh time and
// returns the usage state. Without `seen`, the revision read when the batch begins is used.
asio::awaitable<UsageState> refresh_full_batch(RefreshApp app,
                                               std::vector<std::string> provider_ids,
                                               RefreshTrigger trigger,
                                               std::shared_ptr<SeenAccountRevision> seen = nullptr);

}  // namespace tallyfern::service
