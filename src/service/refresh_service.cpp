#include "service/refresh_service.hpp"

#include <utility>

#include "log/log.hpp"
#include "storage/snapshot_queries.hpp"

namespace tallyfern::service {
namespace {

// `t` plus whole seconds, saturating at the largest time.
Timestamp add_seconds(Timestamp t, std::int64_t seconds) {
    if (t.seconds > std::numeric_limits<std::int64_t>::max() - seconds) {
        return Timestamp{std::numeric_limits<std::int64_t>::max(), t.nanos};
    }
    return Timestamp{t.seconds + seconds, t.nanos};
}

// `later - earlier` in nanoseconds when it lies in [0, limit); none otherwise.
std::optional<std::chrono::nanoseconds> age_below(Timestamp earlier, Timestamp later,
                                                  std::chrono::seconds limit) {
    if (later < earlier || later >= add_seconds(earlier, limit.count())) {
        return std::nullopt;
    }
    const std::int64_t nanos =
        (later.seconds - earlier.seconds) * 1'000'000'000 +
        (static_cast<std::int64_t>(later.nanos) - static_cast<std::int64_t>(earlier.nanos));
    return std::chrono::nanoseconds(nanos);
}

bool younger_than(const std::optional<MonotonicInstant>& at, MonotonicInstant now,
                  std::chrono::seconds limit) {
    return at && now - *at < limit;
}

}  // namespace

RefreshService::RefreshService(providers::RegistryHandle registry, storage::StorageHandle storage,
                               std::shared_ptr<providers::AccountRecorder> settings,
                               RefreshServiceOptions options)
    : registry_(std::move(registry)),
      storage_(std::move(storage)),
      settings_(std::move(settings)),
      clock_(options.clock ? std::move(options.clock)
                           : std::make_shared<const platform::SystemClock>()),
      monotonic_now_(options.monotonic_now
                         ? std::move(options.monotonic_now)
                         : std::function<MonotonicInstant()>(std::chrono::steady_clock::now)),
      refresh_timeout_(options.refresh_timeout) {}

std::shared_ptr<RefreshSlot> RefreshService::slot(std::string_view provider_id) const {
    const auto found = slots_.find(provider_id);
    return found == slots_.end() ? nullptr : found->second;
}

bool RefreshService::update_state(std::string_view provider_id,
                                  const std::function<void(ProviderState&)>& body) {
    return states_.write([&](auto& states) {
        auto found = states.find(provider_id);
        if (found == states.end()) {
            found = states.emplace(std::string(provider_id), ProviderState{}).first;
        }
        body(found->second);
    });
}

void RefreshService::put_state(std::string_view provider_id, ProviderState state) {
    states_.write([&](auto& states) { states.insert_or_assign(std::string(provider_id), state); });
}

std::optional<ProviderState> RefreshService::stored_state(std::string_view provider_id) const {
    auto state = states_.read([&](const auto& states) -> std::optional<ProviderState> {
        const auto found = states.find(provider_id);
        if (found == states.end()) {
            return std::nullopt;
        }
        return found->second;
    });
    return state ? std::move(*state) : std::nullopt;
}

std::map<std::string, ProviderState> RefreshService::stored_states() const {
    auto states = states_.read([](const auto& states) {
        return std::map<std::string, ProviderState>(states.begin(), states.end());
    });
    return states ? std::move(*states) : std::map<std::string, ProviderState>{};
}

void RefreshService::record_success(std::string_view provider_id, MonotonicInstant at) {
    last_success_.with(
        [&](InstantMap& map) { map.insert_or_assign(std::string(provider_id), at); });
}

void RefreshService::record_failure(std::string_view provider_id, MonotonicInstant at) {
    last_failure_.with(
        [&](InstantMap& map) { map.insert_or_assign(std::string(provider_id), at); });
}

void RefreshService::clear_failure(std::string_view provider_id) {
    last_failure_.with([&](InstantMap& map) {
        if (const auto found = map.find(provider_id); found != map.end()) {
            map.erase(found);
        }
    });
}

std::optional<MonotonicInstant> RefreshService::last_success(std::string_view provider_id) const {
    auto at = last_success_.with([&](const InstantMap& map) -> std::optional<MonotonicInstant> {
        const auto found = map.find(provider_id);
        return found == map.end() ? std::nullopt : std::optional<MonotonicInstant>(found->second);
    });
    return at ? *at : std::nullopt;
}

std::optional<MonotonicInstant> RefreshService::last_failure(std::string_view provider_id) const {
    auto at = last_failure_.with([&](const InstantMap& map) -> std::optional<MonotonicInstant> {
        const auto found = map.find(provider_id);
        return found == map.end() ? std::nullopt : std::optional<MonotonicInstant>(found->second);
    });
    return at ? *at : std::nullopt;
}

void RefreshService::set_last_full_refresh_at(Timestamp at) {
    last_full_refresh_at_.write([&](std::optional<Timestamp>& value) { value = at; });
}

std::optional<Timestamp> RefreshService::last_full_refresh_at() const {
    auto value = last_full_refresh_at_.read([](const std::optional<Timestamp>& v) { return v; });
    return value ? *value : std::nullopt;
}

RefreshServiceHandle service_load_cached_snapshots(
    providers::RegistryHandle registry, storage::StorageHandle storage,
    std::shared_ptr<providers::AccountRecorder> settings, RefreshServiceOptions options) {
    auto service = std::make_shared<RefreshService>(std::move(registry), std::move(storage),
                                                    std::move(settings), std::move(options));
    const providers::ProviderRegistry& reg = *service->registry_;
    for (const ProviderDescriptor& descriptor : reg.descriptors()) {
        const std::string& id = descriptor.id;
        const providers::SnapshotIdentity identity = providers::registry_snapshot_identity(reg, id);
        ProviderState state;
        auto loaded = storage::storage_load_provider_snapshot(*service->storage_, id, identity);
        if (!loaded) {
            log::log_warn("cache", "cached snapshot for {} could not be loaded: {}", id,
                          loaded.error().display_text());
        } else if (*loaded) {
            log::log_debug("cache", "loaded cached snapshot for {}", id);
            state.snapshot = std::move(**loaded);
            state.source = SnapshotSource::Cache;

            const auto age =
                age_below(state.snapshot->refreshed_at, service->utc_now(), kRefreshCacheWindow);
            const auto provider = providers::registry_get_provider(reg, id);
            if (age && provider && provider->accepts_cached_snapshot(*state.snapshot)) {
                service->record_success(
                    id, service->monotonic_now() -
                            std::chrono::duration_cast<MonotonicInstant::duration>(*age));
            }
        }
        service->put_state(id, std::move(state));
        service->slots_.insert_or_assign(id, std::make_shared<RefreshSlot>());
    }
    return service;
}

void mark_provider_refreshing(RefreshService& service, std::string_view provider_id) {
    const Timestamp now = service.utc_now();
    service.update_state(provider_id, [&](ProviderState& state) {
        state.refreshing = true;
        state.error.reset();
        state.error_kind.reset();
        state.last_attempt_at = now;
    });
}

bool snapshot_is_stale_at(const ProviderState& state, Timestamp now) {
    return state.snapshot &&
           now >= add_seconds(state.snapshot->refreshed_at, kSnapshotStaleAge.count());
}

ProviderState refresh_service_provider_state(const RefreshService& service,
                                             std::string_view provider_id) {
    auto state = service.stored_state(provider_id);
    if (!state) {
        return ProviderState{};
    }
    if (snapshot_is_stale_at(*state, service.utc_now())) {
        state->stale = true;
    }
    return std::move(*state);
}

bool service_refreshed_within_cache_window(const RefreshService& service,
                                           std::string_view provider_id) {
    return younger_than(service.last_success(provider_id), service.monotonic_now(),
                        kRefreshCacheWindow);
}

bool service_failed_within_backoff(const RefreshService& service, std::string_view provider_id) {
    return younger_than(service.last_failure(provider_id), service.monotonic_now(),
                        kRefreshFailureBackoff);
}

UsageState service_usage_state(const RefreshService& service) {
    UsageState usage;
    usage.providers = service.stored_states();
    const Timestamp now = service.utc_now();
    for (auto& [id, state] : usage.providers) {
        if (snapshot_is_stale_at(state, now)) {
            state.stale = true;
        }
    }
    usage.last_full_refresh_at = service.last_full_refresh_at();
    return usage;
}

}  // namespace tallyfern::service
