#pragma once

// Filling the state records the web UI receives: SettingsState from the settings service and
// the desktop integration, and the API-key records from a provider's key status.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/state_payloads.hpp"
#include "settings/settings_service.hpp"

namespace tallyfern::settings {

inline constexpr std::string_view kNotificationPermissionGranted = "granted";
inline constexpr std::string_view kShortcutUnavailableMessage =
    "The saved global shortcut is currently unavailable.";
inline constexpr std::string_view kLaunchAtLoginUnreadableMessage =
    "Launch at login status could not be read.";

// What the desktop shell knows of its integration. The base answers as a session without a
// tray, shortcut service or launch-at-login service would.
class DesktopIntegration {
  public:
    virtual ~DesktopIntegration() = default;
    // The tray icon is in use.
    virtual bool tray_available() const { return false; }
    // Whether this global shortcut is registered with the system.
    virtual bool shortcut_registered(std::string_view /*shortcut*/) const { return false; }
    // The system's launch-at-login state; nothing when it cannot be read.
    virtual std::optional<bool> launch_at_login() const { return std::nullopt; }
};

// The ids the user may give a custom name: the registered providers that report an account
// identity, in registry order, then the registered ids that have account records, ascending.
// Account records that cannot be read add nothing.
std::vector<std::string> renamable_provider_ids(const SettingsService& service);

// The settings, both revisions (read together) and the renamable ids, with the given fields.
SettingsState settings_state_new(const SettingsService& service,
                                 std::string notification_permission,
                                 std::optional<std::string> integration_error, bool tray_available,
                                 std::optional<std::string> platform_summary);

// The state sent with "settings-state": permission "granted", at most one integration problem
// (an unregistered saved shortcut wins over an unreadable launch-at-login state), the tray flag,
// no platform summary, and `launchAtLogin` replaced by the system's state when readable.
SettingsState build_settings_state(const SettingsService& service,
                                   const DesktopIntegration& integration);

// The answer for a provider's key status.
ApiKeyState api_key_state_new(std::string provider_id, ApiKeyStatus status);
// The answer of a key save (saved) or removal; `unfinished` adds the warning that the provider's
// settings or state could not be brought up to date.
ApiKeyChange api_key_change_new(std::string provider_id, ApiKeyStatus status, bool saved,
                                bool unfinished);

}  // namespace tallyfern::settings
