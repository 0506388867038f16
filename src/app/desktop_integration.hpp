#pragma once

// What ties the program to the desktop around it: whether a tray exists and whether the main
// window runs as a standalone window, launch at login, the global shortcut, and the fallback to
// a standalone window. Every copy of the state shares the same two atomic flags and services;
// flag writes are atomic exchanges.

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/desktop_controls.hpp"
#include "platform/global_shortcut.hpp"
#include "platform/launch_at_login.hpp"
#include "settings/settings_state.hpp"

namespace tallyfern::app {

inline constexpr std::string_view kLaunchAtLoginUpdateFailure =
    "Launch at login could not be updated.";
inline constexpr std::string_view kShortcutFailure =
    "That global shortcut is invalid or already in use.";

// The desktop services the state works through; an empty one reads as absent (no shortcut can
// be registered, launch at login is unreadable).
struct DesktopServices {
    std::shared_ptr<platform::GlobalShortcut> shortcuts;
    std::shared_ptr<platform::LaunchAtLogin> launch_at_login;
    // Shows the panel when it is hidden or minimised, else hides it; called on the main thread
    // when a registered shortcut is released.
    std::function<void()> toggle_main_window;
};

enum class LaunchAtLoginState { Enabled, Disabled, Unreadable };

// The settings reader of the desktop facts and the settings save's desktop controls.
class DesktopIntegrationState final : public settings::DesktopIntegration,
                                      public commands::DesktopControls {
  public:
    // Tray supported set, standalone clear.
    explicit DesktopIntegrationState(DesktopServices services = {});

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

    // Turns launch at login on or off; the service's own failure text is dropped.
    [[nodiscard]] std::expected<void, std::string> set_launch_at_login(bool enabled) override;
    LaunchAtLoginState is_launch_at_login_enabled() const;

    // Registers the shortcut with its handler (a release toggles the main window). Any failure
    // logs WARN "global shortcut registration failed" (target "config") and gives the sentence.
    [[nodiscard]] std::expected<void, std::string> register_global_shortcut(
        const std::string& shortcut);
    // Moves the registration from the previous shortcut to the new one; a new text that is
    // empty or only white space is not registered. When the new one fails the previous one is
    // registered again.
    [[nodiscard]] std::expected<void, std::string> update_global_shortcut(
        const std::optional<std::string>& previous,
        const std::optional<std::string>& next) override;

  private:
    DesktopServices services_;
    std::shared_ptr<std::atomic<bool>> tray_supported_;
    std::shared_ptr<std::atomic<bool>> standalone_;
};

using DesktopIntegrationHandle = std::shared_ptr<DesktopIntegrationState>;

// A new state: tray supported set, standalone clear, no platform description.
DesktopIntegrationHandle detect_desktop_integration(DesktopServices services = {});

}  // namespace tallyfern::app
