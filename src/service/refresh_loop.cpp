#include "service/refresh_loop.hpp"

#include <memory>
#include <utility>
#include <vector>

#include "async/runtime.hpp"
#include "service/batch_refresh.hpp"

namespace tallyfern::service {

asio::awaitable<void> run_refresh_loop(RefreshApp app, RefreshLoopOptions options) {
    for (;;) {
        std::vector<std::string> ids;
        if (app.settings) {
            ids = app.settings->enabled_provider_ids();
        }
        if (!ids.empty()) {
            auto seen = std::make_shared<SeenAccountRevision>(app.settings->account_revision());
            UsageState usage =
                co_await refresh_full_batch(app, std::move(ids), RefreshTrigger::Scheduled, seen);
            if (seen->update(app.settings->account_revision())) {
                emit_settings_state(app);
            }
            emit_usage_state(app, usage);
            refresh_presentation_update(app, usage);
            if (app.phone) {
                app.phone->push_readings(usage);
            }
        }
        const bool stopped = co_await async::sleep_or_stop(options.interval, options.stop);
        if (stopped) {
            co_return;
        }
    }
}

async::Pending<std::monostate> spawn_refresh_loop(const asio::any_io_executor& ex, RefreshApp app,
                                                  RefreshLoopOptions options) {
    return async::spawn(ex, run_refresh_loop(std::move(app), std::move(options)));
}

void refresh_presentation_update(const RefreshApp& app, const UsageState& usage) {
    const AppSettings settings = app.settings ? app.settings->current_settings() : AppSettings{};
    if (app.tray) {
        app.tray->update_tray_presentation(usage, settings);
    }
    if (!app.pace_alerts) {
        return;
    }
    prune_pace_alert_state(*app.pace_alerts, settings);
    for (const auto& [id, state] : usage.providers) {
        if (!state.snapshot) {
            continue;
        }
        const Timestamp now = app.service->utc_now();
        const auto alerts = evaluate_pace_alerts(*app.pace_alerts, *state.snapshot, settings,
                                                 app.service->registry(), now);
        std::vector<PaceAlert> undelivered;
        for (const auto& alert : alerts) {
            if (!app.notifier) {
                undelivered.push_back(alert);
                continue;
            }
            auto sent = send_pace_alert_notification(*app.notifier, app.app_id, alert);
            if (!sent) {
                undelivered.push_back(std::move(sent.error()));
            }
        }
        if (!undelivered.empty()) {
            revert_undelivered_pace_alerts(*app.pace_alerts, undelivered);
        }
    }
}

}  // namespace tallyfern::service
