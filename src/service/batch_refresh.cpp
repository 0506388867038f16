#include "service/batch_refresh.hpp"

#include <chrono>
#include <optional>
#include <utility>

#include <asio/this_coro.hpp>

#include "async/runtime.hpp"
#include "log/log.hpp"
#include "providers/registry.hpp"
#include "service/refresh_coordinator.hpp"

namespace tallyfern::service {
namespace {

constexpr std::string_view kTarget = "refresh";

bool skipped_by(RefreshTrigger trigger, const providers::ProviderRegistry& registry,
                std::string_view id) {
    if (trigger == RefreshTrigger::Manual) {
        return false;
    }
    const auto provider = providers::registry_get_provider(registry, id);
    return provider && provider->manual_refresh_only();
}

}  // namespace

std::string_view refresh_trigger_name(RefreshTrigger trigger) {
    switch (trigger) {
        case RefreshTrigger::Scheduled:
            return "Scheduled";
        case RefreshTrigger::ProviderEnabled:
            return "ProviderEnabled";
        case RefreshTrigger::Manual:
            return "Manual";
    }
    return "Scheduled";
}

asio::awaitable<void> batch_provider_refresh_task(RefreshServiceHandle service,
                                                  std::string provider_id, RefreshTrigger trigger,
                                                  async::ChannelSender<ProviderState> results) {
    const bool force = trigger != RefreshTrigger::Scheduled;
    ProviderState state = co_await refresh_provider(service, std::move(provider_id), force);
    results.send(std::move(state));  // dropped when the batch is gone
}

asio::awaitable<BatchCounts> refresh_batch(RefreshServiceHandle service,
                                           std::vector<std::string> provider_ids,
                                           RefreshTrigger trigger, BatchResultStep on_result) {
    const auto start = std::chrono::steady_clock::now();
    log::log_info(kTarget, "batch start ({} providers, reason={})", provider_ids.size(),
                  refresh_trigger_name(trigger));

    auto [sender, receiver] = async::make_channel<ProviderState>();
    const auto ex = co_await asio::this_coro::executor;
    BatchCounts counts;
    for (auto& id : provider_ids) {
        if (skipped_by(trigger, service->registry(), id)) {
            continue;
        }
        async::spawn_detached(ex, batch_provider_refresh_task(service, id, trigger, sender));
        ++counts.spawned;
    }
    sender.close();

    for (;;) {
        std::optional<ProviderState> state = co_await receiver.receive();
        if (!state) {
            break;
        }
        ++counts.received;
        if (state->error) {
            ++counts.failed;
        } else {
            ++counts.ok;
        }
        if (on_result) {
            on_result(*state);
        }
    }
    if (counts.spawned > counts.received) {
        counts.failed += counts.spawned - counts.received;
    }

    log::log_info(kTarget, "batch end ({}ms, {} ok / {} failed)",
                  std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count(),
                  counts.ok, counts.failed);
    co_return counts;
}

asio::awaitable<UsageState> refresh_full_batch(RefreshApp app,
                                               std::vector<std::string> provider_ids,
                                               RefreshTrigger trigger,
                                               std::shared_ptr<SeenAccountRevision> seen) {
    if (!seen) {
        seen = std::make_shared<SeenAccountRevision>(app.settings ? app.settings->account_revision()
                                                                  : 0);
    }
    auto step = [&app, seen](const ProviderState&) {
        const UsageState usage = service_usage_state(*app.service);
        if (app.settings && seen->update(app.settings->account_revision())) {
            emit_settings_state(app);
        }
        emit_usage_state(app, usage);
    };
    co_await refresh_batch(app.service, std::move(provider_ids), trigger, std::move(step));
    app.service->set_last_full_refresh_at(app.service->utc_now());
    co_return service_usage_state(*app.service);
}

}  // namespace tallyfern::service
