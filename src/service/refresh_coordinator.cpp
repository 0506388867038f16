#include "service/refresh_coordinator.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <utility>

#include <asio/this_coro.hpp>

#include "async/blocking_pool.hpp"
#include "async/completion.hpp"
#include "async/runtime.hpp"
#include "log/log.hpp"
#include "model/provider_error.hpp"
#include "providers/registry.hpp"
#include "providers/usage_provider.hpp"
#include "service/refresh_storage.hpp"

namespace tallyfern::service {
namespace {

constexpr std::string_view kTarget = "refresh";

ProviderState error_state(ProviderState state, std::string_view message, ProviderErrorKind kind) {
    state.error = std::string(message);
    state.error_kind = kind;
    return state;
}

providers::RefreshOutcome failed_outcome(std::string_view message, ProviderErrorKind kind) {
    providers::RefreshOutcome outcome;
    outcome.result = std::unexpected(ProviderError{kind, std::string(message), false});
    return outcome;
}

// What a caller does after deciding under the slot's mutex.
enum class Decision { Draining, Share, QueueFollowUp, Start };

struct Plan {
    Decision decision = Decision::Share;
    std::uint64_t target = 0;
};

Plan decide(RefreshSlotRecord& r, bool force, bool joins) {
    if (r.active && !r.active_generation) {
        return {Decision::Draining, 0};
    }
    if (r.active) {
        const std::uint64_t g = *r.active_generation;
        if (!force || joins) {
            return {Decision::Share, g};
        }
        r.requested_generation = std::max(next_generation(g), r.requested_generation);
        return {Decision::QueueFollowUp, r.requested_generation};
    }
    const std::uint64_t n = next_generation(r.finished_generation);
    r.active = true;
    r.active_generation = n;
    r.requested_generation = n;
    return {Decision::Start, n};
}

long long elapsed_ms(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

// Publishes the outcome of one finished, stopped or timed-out run: the state, the stored
// snapshot and the backoff.
void settle_run(RefreshService& service, const std::string& provider_id, const std::string& target,
                std::chrono::steady_clock::time_point start,
                async::Raced<providers::RefreshOutcome> raced) {
    providers::RefreshOutcome outcome;
    switch (raced.status) {
        case async::RaceStatus::finished:
            outcome = std::move(*raced.value);
            if (outcome.result) {
                auto checked = check_metric_contract(service.registry(), provider_id,
                                                     std::move(*outcome.result));
                if (checked) {
                    outcome.result = std::move(*checked);
                } else {
                    outcome.result = std::unexpected(std::move(checked.error()));
                }
            }
            break;
        case async::RaceStatus::stopped:
            log::log_error(target, "refresh worker stopped unexpectedly");
            outcome = failed_outcome(kRefreshStoppedMessage, ProviderErrorKind::Internal);
            break;
        case async::RaceStatus::timed_out:
            log::log_warn(
                target, "refresh timed out after {}ms; late result will be discarded",
                std::chrono::duration_cast<std::chrono::milliseconds>(service.refresh_timeout())
                    .count());
            outcome = failed_outcome(kRefreshTimedOutMessage, ProviderErrorKind::Network);
            break;
    }

    if (outcome.result) {
        log::log_info(target, "refresh end ({}ms)", elapsed_ms(start));
    } else {
        log::log_warn(target, "refresh failed ({}ms, kind={}): {}", elapsed_ms(start),
                      provider_error_kind_name(outcome.result.error().kind),
                      outcome.result.error().message);
    }

    const bool live_snapshot = outcome.result.has_value() && outcome.source == SnapshotSource::Live;
    const ProviderState state =
        refresh_service_persist_snapshot(service, provider_id, std::move(outcome));
    if (!state.error) {
        if (live_snapshot) {
            service.record_success(provider_id, service.monotonic_now());
        }
        service.clear_failure(provider_id);
    } else {
        service.record_failure(provider_id, service.monotonic_now());
    }
}

// A run that ended by an exception still publishes an outcome: the provider stops refreshing
// and shows the stopped-run failure, and the backoff starts.
void settle_failed_run(RefreshService& service, const std::string& provider_id,
                       const std::string& target, std::exception_ptr error) noexcept {
    try {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            log::log_error(target, "refresh worker failed: {}", e.what());
        } catch (...) {
            log::log_error(target, "refresh worker failed by an exception of unknown type");
        }
        service.update_state(provider_id, [](ProviderState& state) {
            state.refreshing = false;
            state.error = std::string(kRefreshStoppedMessage);
            state.error_kind = ProviderErrorKind::Internal;
        });
        service.record_failure(provider_id, service.monotonic_now());
    } catch (...) {
        // Nothing more can be published; the slot is still released by the caller.
    }
}

}  // namespace

asio::awaitable<ProviderState> refresh_provider(RefreshServiceHandle service,
                                                std::string provider_id, bool force) {
    const auto provider = providers::registry_get_provider(service->registry(), provider_id);
    if (!provider) {
        log::log_error(kTarget, "refresh requested for unknown provider {}", provider_id);
        co_return error_state(ProviderState{}, kUnknownProviderMessage,
                              ProviderErrorKind::Internal);
    }
    if (!force) {
        if (service_refreshed_within_cache_window(*service, provider_id)) {
            log::log_debug(kTarget, "cache hit {}", provider_id);
            co_return refresh_service_provider_state(*service, provider_id);
        }
        if (service_failed_within_backoff(*service, provider_id)) {
            log::log_debug(kTarget, "backoff skip {} (failed <{}s ago)", provider_id,
                           kRefreshFailureBackoff.count());
            co_return refresh_service_provider_state(*service, provider_id);
        }
    }
    auto slot = service->slot(provider_id);
    if (!slot) {
        co_return refresh_service_provider_state(*service, provider_id);
    }

    // Subscribed before the decision, so no publication between it and the wait is missed.
    auto finished = slot->finished().subscribe();
    const bool joins = force && provider->joins_inflight_refresh();
    const auto plan =
        slot->with_record([&](RefreshSlotRecord& r) { return decide(r, force, joins); });
    if (!plan) {
        log::log_error(kTarget, "refresh coordination unavailable for {}", provider_id);
        co_return error_state(refresh_service_provider_state(*service, provider_id),
                              kRefreshUnavailableMessage, ProviderErrorKind::Internal);
    }
    switch (plan->decision) {
        case Decision::Draining:
            log::log_debug(kTarget, "timed-out refresh worker is still draining for {}",
                           provider_id);
            co_return refresh_service_provider_state(*service, provider_id);
        case Decision::QueueFollowUp:
            log::log_debug(kTarget, "queued forced follow-up for {}", provider_id);
            break;
        case Decision::Start: {
            const auto ex = co_await asio::this_coro::executor;
            async::spawn_detached(ex, run_refresh_worker(service, provider_id, slot, force));
            break;
        }
        case Decision::Share:
            break;
    }

    while (finished.borrow() < plan->target) {
        const bool open = co_await finished.changed();
        if (!open) {
            break;
        }
    }
    co_return refresh_service_provider_state(*service, provider_id);
}

asio::awaitable<void> run_refresh_worker(RefreshServiceHandle service, std::string provider_id,
                                         std::shared_ptr<RefreshSlot> slot, bool force) {
    const auto provider = providers::registry_get_provider(service->registry(), provider_id);
    const std::string target = "plugin:" + provider_id;
    const auto ex = co_await asio::this_coro::executor;
    for (;;) {
        const std::uint64_t generation =
            slot->with_record([](RefreshSlotRecord& r) { return r.active_generation.value_or(0); })
                .value_or(0);
        const auto start = std::chrono::steady_clock::now();
        async::Pending<providers::RefreshOutcome> job;
        bool timed_out = false;
        try {
            log::log_info(target, "refresh start (force={})", force);
            mark_provider_refreshing(*service, provider_id);

            if (provider) {
                job = async::spawn_blocking(ex, [provider] { return provider->refresh(); });
            } else {
                job.set_stopped();
            }
            const auto limit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                service->refresh_timeout());
            auto raced = co_await async::race_with_limit(job, limit);
            timed_out = raced.status == async::RaceStatus::timed_out;
            settle_run(*service, provider_id, target, start, std::move(raced));
        } catch (...) {
            settle_failed_run(*service, provider_id, target, std::current_exception());
        }

        if (!timed_out) {
            const auto follow_up = slot->with_record([&](RefreshSlotRecord& r) {
                r.finished_generation = generation;
                r.active_generation.reset();
                if (generation < r.requested_generation) {
                    r.active_generation = next_generation(generation);
                    r.active = true;
                    return true;
                }
                r.active = false;
                return false;
            });
            slot->finished().publish(generation);
            if (follow_up.value_or(false)) {
                force = true;  // a follow-up is always forced
                continue;
            }
            co_return;
        }

        // Timed out: release every waiter (a queued follow-up is dropped), then drain.
        const auto released = slot->with_record([&](RefreshSlotRecord& r) {
            r.finished_generation = std::max(generation, r.requested_generation);
            r.active_generation.reset();
            return r.finished_generation;
        });
        if (!released) {
            slot->finished().publish(next_generation(generation));
            co_return;
        }
        slot->finished().publish(*released);
        const auto late = co_await job.wait();
        if (late) {
            log::log_debug(target, "timed-out refresh worker finished; discarded late result");
        } else {
            log::log_debug(target, "timed-out refresh worker stopped; discarded late failure");
        }
        slot->with_record([](RefreshSlotRecord& r) {
            r.active = false;
            r.requested_generation = r.finished_generation;
        });
        co_return;
    }
}

}  // namespace tallyfern::service
