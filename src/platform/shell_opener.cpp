#include "platform/shell_opener.hpp"

namespace tallyfern::platform {
namespace {

std::unexpected<std::string> unsupported() {
    return std::unexpected(
        std::string("Opening links and folders is not supported on this system."));
}

}  // namespace

std::expected<void, std::string> ShellOpener::open_url(std::string_view) const {
    return unsupported();
}

std::expected<void, std::string> ShellOpener::open_folder(const std::filesystem::path&) const {
    return unsupported();
}

std::expected<void, std::string> ShellOpener::reveal_file(const std::filesystem::path&) const {
    return unsupported();
}

std::expected<void, std::string> ShellOpener::open_notification_settings() const {
    return std::unexpected(
        std::string("Notification settings could not be opened on this system."));
}

}  // namespace tallyfern::platform
