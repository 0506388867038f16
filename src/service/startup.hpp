#pragma once

// The start-up task: probes the providers that settings loading chose, enables the newly
// detected ones through the settings service, tells the web UI and the tray, and refreshes the
// newly enabled providers in a batch.

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "async/completion.hpp"
#include "model/app_settings.hpp"
#include "service/detection.hpp"
#include "service/refresh_loop_ports.hpp"

namespace tallyfern::service {

// Holds the settings update lock until destroyed.
class UpdateLockHold {
  public:
    virtual ~UpdateLockHold() = default;
};
using UpdateLock = std::unique_ptr<UpdateLockHold>;

// An accepted detection: the saved settings and the ids it newly enabled.
struct DetectionApplied {
    AppSettings settings;
    std::vector<std::string> newly_enabled;
};

// What the start-up task needs of the settings service beyond its read side: the detection
// plan that settings loading made (the ids to probe and the revisions seen then), the update
// lock, and the step that accepts the result.
class DetectionSettings {
  public:
    virtual ~DetectionSettings() = default;
    // The ids the plan names, in order.
    virtual std::vector<std::string> provider_ids_to_probe() const = 0;
    // Waits for the settings update lock shared with the settings commands.
    virtual asio::awaitable<UpdateLock> lock_updates() = 0;
    // Accepted only while the settings' enabled-provider and detection revisions still equal the
    // plan's: enables the newly detected providers and saves. Otherwise nothing is saved and the
    // error says why. Called with the update lock held.
    [[nodiscard]] virtual std::expected<DetectionApplied, std::string> apply_detection(
        const ProbeResults& results) = 0;
};

struct StartupOptions {
    std::chrono::steady_clock::duration probe_limit = kCredentialProbeLimit;
};

// The start-up task. It holds the update lock only from applying the result until the settings
// state is sent; never while probing or refreshing. Its batch does not stamp the last full
// refresh time and pushes no phone readings.
asio::awaitable<void> run_startup_credential_detection(RefreshApp app,
                                                       std::shared_ptr<DetectionSettings> detection,
                                                       StartupOptions options = {});

// Spawns the start-up task on `ex` and returns at once.
async::Pending<std::monostate> spawn_startup_task(const asio::any_io_executor& ex, RefreshApp app,
                                                  std::shared_ptr<DetectionSettings> detection,
                                                  StartupOptions options = {});

}  // namespace tallyfern::service
