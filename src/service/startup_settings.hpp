#pragma once

// The refresh engine's settings ports over the settings service.

#include <memory>
#include <string>
#include <vector>

#include "log/log.hpp"
#include "service/refresh_loop_ports.hpp"
#include "service/startup.hpp"
#include "settings/settings_service.hpp"
#include "settings/settings_state.hpp"

namespace tallyfern::service {

// The read side, for the loop, the full batch and the after-refresh hook.
class SettingsServiceView final : public RefreshSettingsView {
  public:
    SettingsServiceView(settings::SettingsServiceHandle settings,
                        std::shared_ptr<const settings::DesktopIntegration> integration);

    std::uint64_t account_revision() const override;
    std::vector<std::string> enabled_provider_ids() const override;
    AppSettings current_settings() const override;
    SettingsState settings_state() const override;

  private:
    settings::SettingsServiceHandle settings_;
    std::shared_ptr<const settings::DesktopIntegration> integration_;
};

// The detection step of the start-up task, with the plan that settings loading made.
class SettingsServiceDetection final : public DetectionSettings {
  public:
    SettingsServiceDetection(settings::SettingsServiceHandle settings,
                             settings::DetectionContext plan);

    std::vector<std::string> provider_ids_to_probe() const override;
    asio::awaitable<UpdateLock> lock_updates() override;
    [[nodiscard]] std::expected<DetectionApplied, std::string> apply_detection(
        const ProbeResults& results) override;

  private:
    settings::SettingsServiceHandle settings_;
    settings::DetectionContext plan_;
};

// The log's level for the saved setting.
log::Level to_log_level(LogLevel level);

// A probe's result as the settings service counts it (a failed probe is unknown).
settings::DetectionOutcome detection_outcome(ProbeResult result);

}  // namespace tallyfern::service
