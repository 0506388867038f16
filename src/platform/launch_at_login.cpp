#include "platform/launch_at_login.hpp"

namespace tallyfern::platform {
namespace {

std::unexpected<std::string> unsupported() {
    return std::unexpected(std::string("Launch at login is not supported on this system."));
}

}  // namespace

std::expected<void, std::string> LaunchAtLogin::enable() {
    return unsupported();
}

std::expected<void, std::string> LaunchAtLogin::disable() {
    return unsupported();
}

std::expected<bool, std::string> LaunchAtLogin::is_enabled() const {
    return unsupported();
}

}  // namespace tallyfern::platform
