#pragma once

// What ties the program to the desktop around it: whether a tray exists and whether the main
// window runs as a standalone window. Every holder shares the same two atomic flags; writes are
// atomic exchanges.

#include <atomic>
#include <memory>
#include <optional>
#include <string_view>

#include "settings/settings_state.hpp"

namespace tallyfern::app {

class DesktopIntegrationState final : public settings::DesktopIntegration {
  public:
    // Tray supported set, standalone clear. `services` answers the shortcut and launch-at-login
    // questions; without it no shortcut is registered and launch at login is unreadable.
    explicit DesktopIntegrationState(
        std::shared_ptr<const settings::DesktopIntegration> services = nullptr);

    bool tray_available() const override { return tray_supported_->load(); }
    bool shortcut_registered(std::string_view shortcut) const override;
    std::optional<bool> launch_at_login() const override;

    bool standalone() const { return standalone_->load(); }
    // Atomic exchanges; each returns the previous value.
    bool exchange_tray_supported(bool value) { return tray_supported_->exchange(value); }
    bool exchange_standalone(bool value) { return standalone_->exchange(value); }

    // The shared flags themselves, for holders that keep only the flags.
    const std::shared_ptr<std::atomic<bool>>& tray_supported_flag() const {
        return tray_supported_;
    }
    const std::shared_ptr<std::atomic<bool>>& standalone_flag() const { return standalone_; }

  private:
    std::shared_ptr<const settings::DesktopIntegration> services_;
    std::shared_ptr<std::atomic<bool>> tray_supported_;
    std::shared_ptr<std::atomic<bool>> standalone_;
};

using DesktopIntegrationHandle = std::shared_ptr<DesktopIntegrationState>;

// A new state: tray supported set, standalone clear, no platform description.
DesktopIntegrationHandle detect_desktop_integration(
    std::shared_ptr<const settings::DesktopIntegration> services = nullptr);

}  // namespace tallyfern::app
