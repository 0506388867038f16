#pragma once

// The shared state of all refreshing: the latest state of every provider, when each last
// refreshed and failed, one coordination slot per provider and the last full refresh time.
// Shared by reference counting and used from any thread; no operation holds two of its locks at
// once.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "async/watch.hpp"
#include "model/state_payloads.hpp"
#include "model/timestamp.hpp"
#include "platform/clock.hpp"
#include "providers/account_recorder.hpp"
#include "providers/registry.hpp"
#include "service/refresh_service_locks.hpp"
#include "storage/database.hpp"

namespace tallyfern::service {

using MonotonicInstant = std::chrono::steady_clock::time_point;

// A provider whose last success is younger than this is answered from the state.
inline constexpr std::chrono::seconds kRefreshCacheWindow{300};
// A provider whose last failure is younger than this is answered from the state.
inline constexpr std::chrono::seconds kRefreshFailureBackoff{60};
// A shown snapshot this old or older is reported stale.
inline constexpr std::chrono::seconds kSnapshotStaleAge{600};
inline constexpr std::chrono::milliseconds kDefaultRefreshTimeout{120'000};

// The coordination record of one provider's refreshes (see the refresh coordinator).
struct RefreshSlotRecord {
    // A worker exists (running, or timed out and waiting for its late result).
    bool active = false;
    // The generation being run; none while a timed-out worker drains.
    std::optional<std::uint64_t> active_generation;
    std::uint64_t requested_generation = 0;
    std::uint64_t finished_generation = 0;
};

class RefreshSlot {
  public:
    RefreshSlot() : finished_(0) {}
    RefreshSlot(const RefreshSlot&) = delete;
    RefreshSlot& operator=(const RefreshSlot&) = delete;

    // Runs `body(record)` under the slot's mutex: its result as an optional, or a bool for a
    // void body; empty (false) when the mutex is poisoned.
    template <class F>
    auto with_record(F&& body) {
        return record_.with(std::forward<F>(body));
    }
    // Carries the last finished generation to the callers waiting for it.
    async::Watch<std::uint64_t>& finished() { return finished_; }

  private:
    Guarded<RefreshSlotRecord> record_;
    async::Watch<std::uint64_t> finished_;
};

struct RefreshServiceOptions {
    // UTC wall clock; the system clock when null.
    std::shared_ptr<const platform::Clock> clock;
    // Monotonic clock for the cache window and the backoff; steady_clock when empty.
    std::function<MonotonicInstant()> monotonic_now;
    // Time limit of one provider refresh.
    std::chrono::nanoseconds refresh_timeout = kDefaultRefreshTimeout;
};

class RefreshService {
  public:
    RefreshService(providers::RegistryHandle registry, storage::StorageHandle storage,
                   std::shared_ptr<providers::AccountRecorder> settings,
                   RefreshServiceOptions options);
    RefreshService(const RefreshService&) = delete;
    RefreshService& operator=(const RefreshService&) = delete;

    const providers::ProviderRegistry& registry() const { return *registry_; }
    const providers::RegistryHandle& registry_handle() const { return registry_; }
    const storage::StorageHandle& storage() const { return storage_; }
    // Where account records are updated after a refresh; may be null.
    const std::shared_ptr<providers::AccountRecorder>& settings() const { return settings_; }
    std::chrono::nanoseconds refresh_timeout() const { return refresh_timeout_; }

    Timestamp utc_now() const { return clock_->now(); }
    MonotonicInstant monotonic_now() const { return monotonic_now_(); }

    // The provider's slot; null for an id without one.
    std::shared_ptr<RefreshSlot> slot(std::string_view provider_id) const;

    // Finds the provider's state (inserting a default one) and runs `body` on it under the
    // states write lock. False when the lock is poisoned.
    bool update_state(std::string_view provider_id,
                      const std::function<void(ProviderState&)>& body);
    // Inserts or replaces a provider's state (used while loading).
    void put_state(std::string_view provider_id, ProviderState state);
    // The stored state, without the staleness rule; none when absent or poisoned.
    std::optional<ProviderState> stored_state(std::string_view provider_id) const;
    // A copy of every stored state; empty when poisoned.
    std::map<std::string, ProviderState> stored_states() const;

    void record_success(std::string_view provider_id, MonotonicInstant at);
    void record_failure(std::string_view provider_id, MonotonicInstant at);
    void clear_failure(std::string_view provider_id);
    std::optional<MonotonicInstant> last_success(std::string_view provider_id) const;
    std::optional<MonotonicInstant> last_failure(std::string_view provider_id) const;

    void set_last_full_refresh_at(Timestamp at);
    std::optional<Timestamp> last_full_refresh_at() const;

  private:
    using InstantMap = std::map<std::string, MonotonicInstant, std::less<>>;

    providers::RegistryHandle registry_;
    storage::StorageHandle storage_;
    std::shared_ptr<providers::AccountRecorder> settings_;
    std::shared_ptr<const platform::Clock> clock_;
    std::function<MonotonicInstant()> monotonic_now_;
    std::chrono::nanoseconds refresh_timeout_;

    std::map<std::string, std::shared_ptr<RefreshSlot>, std::less<>> slots_;
    SharedGuarded<std::map<std::string, ProviderState, std::less<>>> states_;
    Guarded<InstantMap> last_success_;
    Guarded<InstantMap> last_failure_;
    SharedGuarded<std::optional<Timestamp>> last_full_refresh_at_;

    friend std::shared_ptr<RefreshService> service_load_cached_snapshots(
        providers::RegistryHandle, storage::StorageHandle,
        std::shared_ptr<providers::AccountRecorder>, RefreshServiceOptions);
};

using RefreshServiceHandle = std::shared_ptr<RefreshService>;

// Builds the service: every registry provider gets its stored snapshot (loaded under its
// snapshot identity) or the default state, and a fresh slot. Never fails.
RefreshServiceHandle service_load_cached_snapshots(
    providers::RegistryHandle registry, storage::StorageHandle storage,
    std::shared_ptr<providers::AccountRecorder> settings, RefreshServiceOptions options = {});

// A refresh started: `refreshing` on, error cleared, `lastAttemptAt` now; the snapshot stays.
void mark_provider_refreshing(RefreshService& service, std::string_view provider_id);

// Whether a state's snapshot is 600 s or more old at `now`.
bool snapshot_is_stale_at(const ProviderState& state, Timestamp now);

// A copy of the provider's state with the staleness rule applied; the default state for an
// unknown id or a poisoned lock.
ProviderState refresh_service_provider_state(const RefreshService& service,
                                             std::string_view provider_id);

bool service_refreshed_within_cache_window(const RefreshService& service,
                                           std::string_view provider_id);
bool service_failed_within_backoff(const RefreshService& service, std::string_view provider_id);

// Every provider's state (staleness applied), in id order, and the last full refresh time.
UsageState service_usage_state(const RefreshService& service);

}  // namespace tallyfern::service
