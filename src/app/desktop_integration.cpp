#include "app/desktop_integration.hpp"

#include <utility>

namespace tallyfern::app {

DesktopIntegrationState::DesktopIntegrationState(
    std::shared_ptr<const settings::DesktopIntegration> services)
    : services_(std::move(services)),
      tray_supported_(std::make_shared<std::atomic<bool>>(true)),
      standalone_(std::make_shared<std::atomic<bool>>(false)) {}

bool DesktopIntegrationState::shortcut_registered(std::string_view shortcut) const {
    return services_ && services_->shortcut_registered(shortcut);
}

std::optional<bool> DesktopIntegrationState::launch_at_login() const {
    return services_ ? services_->launch_at_login() : std::nullopt;
}

DesktopIntegrationHandle detect_desktop_integration(
    std::shared_ptr<const settings::DesktopIntegration> services) {
    return std::make_shared<DesktopIntegrationState>(std::move(services));
}

}  // namespace tallyfern::app
