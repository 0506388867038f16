#include "service/startup.hpp"

#include <algorithm>
#include <utility>

#include "async/runtime.hpp"
#include "log/log.hpp"
#include "service/batch_refresh.hpp"
#include "service/refresh_loop.hpp"

namespace tallyfern::service {
namespace {

constexpr std::string_view kTarget = "config";

}  // namespace

asio::awaitable<void> run_startup_credential_detection(RefreshApp app,
                                                       std::shared_ptr<DetectionSettings> detection,
                                                       StartupOptions options) {
    log::log_info(kTarget, "startup credential detection began");
    const ProbeResults results = co_await detect_providers(
        app.service->registry_handle(), detection->provider_ids_to_probe(), options.probe_limit);

    UpdateLock lock = co_await detection->lock_updates();
    auto applied = detection->apply_detection(results);
    if (!applied) {
        log::log_error(kTarget, "startup credential detection could not be applied");
        co_return;  // the guard releases the lock
    }
    const auto detected = std::count_if(results.begin(), results.end(), [](const auto& entry) {
        return entry.second == ProbeResult::Detected;
    });
    log::log_info(kTarget, "startup credential detection completed ({} detected, {} newly enabled)",
                  detected, applied->newly_enabled.size());

    const UsageState usage = service_usage_state(*app.service);
    if (app.tray) {
        app.tray->update_tray_presentation(usage, applied->settings);
    }
    emit_settings_state(app);
    lock.reset();

    if (applied->newly_enabled.empty()) {
        co_return;
    }
    auto step = [&app](const ProviderState&) {
        emit_usage_state(app, service_usage_state(*app.service));
    };
    co_await refresh_batch(app.service, std::move(applied->newly_enabled),
                           RefreshTrigger::ProviderEnabled, std::move(step));
    const UsageState after = service_usage_state(*app.service);
    emit_usage_state(app, after);
    refresh_presentation_update(app, after);
}

async::Pending<std::monostate> spawn_startup_task(const asio::any_io_executor& ex, RefreshApp app,
                                                  std::shared_ptr<DetectionSettings> detection,
                                                  StartupOptions options) {
    return async::spawn(
        ex, run_startup_credential_detection(std::move(app), std::move(detection), options));
}

}  // namespace tallyfern::service
