#pragma once

// The desktop integration a settings save changes: the global shortcut and launch at login.

#include <expected>
#include <optional>
#include <string>

namespace tallyfern::commands {

// The desktop integration the settings save changes; the shell implements it.
class DesktopControls {
  public:
    virtual ~DesktopControls() = default;
    // Moves the registration from `previous` to `next`; nothing when both are equal, and a
    // blank `next` registers nothing. When `next` cannot be registered, `previous` is
    // registered again and the failure is "That global shortcut is invalid or already in use.".
    [[nodiscard]] virtual std::expected<void, std::string> update_global_shortcut(
        const std::optional<std::string>& previous, const std::optional<std::string>& next) = 0;
    // Turns the launch-at-login entry on or off: "Launch at login could not be updated.".
    [[nodiscard]] virtual std::expected<void, std::string> set_launch_at_login(bool enabled) = 0;
};

}  // namespace tallyfern::commands
