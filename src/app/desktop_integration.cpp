#include "app/desktop_integration.hpp"

#include <utility>

#include "log/log.hpp"
#include "model/text.hpp"

namespace tallyfern::app {

DesktopIntegrationState::DesktopIntegrationState(DesktopServices services)
    : services_(std::move(services)),
      tray_supported_(std::make_shared<std::atomic<bool>>(true)),
      standalone_(std::make_shared<std::atomic<bool>>(false)) {}

bool DesktopIntegrationState::shortcut_registered(std::string_view shortcut) const {
    return services_.shortcuts && services_.shortcuts->is_registered(shortcut);
}

std::optional<bool> DesktopIntegrationState::launch_at_login() const {
    switch (is_launch_at_login_enabled()) {
        case LaunchAtLoginState::Enabled:
            return true;
        case LaunchAtLoginState::Disabled:
            return false;
        case LaunchAtLoginState::Unreadable:
            break;
    }
    return std::nullopt;
}

std::expected<void, std::string> DesktopIntegrationState::set_launch_at_login(bool enabled) {
    if (!services_.launch_at_login) {
        return std::unexpected(std::string(kLaunchAtLoginUpdateFailure));
    }
    const auto changed =
        enabled ? services_.launch_at_login->enable() : services_.launch_at_login->disable();
    if (!changed) {
        return std::unexpected(std::string(kLaunchAtLoginUpdateFailure));
    }
    return {};
}

LaunchAtLoginState DesktopIntegrationState::is_launch_at_login_enabled() const {
    if (!services_.launch_at_login) {
        return LaunchAtLoginState::Unreadable;
    }
    const auto enabled = services_.launch_at_login->is_enabled();
    if (!enabled) {
        return LaunchAtLoginState::Unreadable;
    }
    return *enabled ? LaunchAtLoginState::Enabled : LaunchAtLoginState::Disabled;
}

std::expected<void, std::string> DesktopIntegrationState::register_global_shortcut(
    const std::string& shortcut) {
    // Pressed does nothing; holding the keys changes nothing until they are let go.
    auto handler = [toggle = services_.toggle_main_window](platform::ShortcutEvent event) {
        if (event == platform::ShortcutEvent::Released && toggle) {
            toggle();
        }
    };
    const auto registered = services_.shortcuts
                                ? services_.shortcuts->register_shortcut(shortcut, handler)
                                : platform::GlobalShortcut().register_shortcut(shortcut, handler);
    if (!registered) {
        log::log_warn("config", "global shortcut registration failed");
        return std::unexpected(std::string(kShortcutFailure));
    }
    return {};
}

std::expected<void, std::string> DesktopIntegrationState::update_global_shortcut(
    const std::optional<std::string>& previous, const std::optional<std::string>& next) {
    const bool next_usable = next && !is_blank(*next);
    if (previous) {
        if (next && *next == *previous) {
            return {};
        }
        if (services_.shortcuts) {
            (void)services_.shortcuts->unregister_shortcut(*previous);
        }
        if (next_usable) {
            if (auto registered = register_global_shortcut(*next); !registered) {
                (void)register_global_shortcut(*previous);
                return registered;
            }
        }
    } else {
        if (!next) {
            return {};
        }
        if (next_usable) {
            if (auto registered = register_global_shortcut(*next); !registered) {
                return registered;
            }
        }
    }
    log::log_debug("config", "global shortcut configuration updated");
    return {};
}

DesktopIntegrationHandle detect_desktop_integration(DesktopServices services) {
    return std::make_shared<DesktopIntegrationState>(std::move(services));
}

}  // namespace tallyfern::app
