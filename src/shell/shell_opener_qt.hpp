#pragma once

// The shell's opener: URLs through QDesktopServices, a file shown in its folder through the file
// manager's org.freedesktop.FileManager1.ShowItems (else the folder is opened), and folders and
// the notification settings through the core's opener. Reveal and folder calls may block (the
// bus call, the handler's watch): they are made off the GUI thread.

#include <memory>

#include <QDBusConnection>

#include "platform/shell_opener.hpp"

namespace tallyfern::shell {

class QtShellOpener final : public platform::ShellOpener {
  public:
    explicit QtShellOpener(std::shared_ptr<const platform::ShellOpener> core_opener,
                           QDBusConnection bus = QDBusConnection::sessionBus());

    std::expected<void, std::string> open_url(std::string_view url) const override;
    std::expected<void, std::string> open_folder(
        const std::filesystem::path& folder) const override;
    std::expected<void, std::string> reveal_file(const std::filesystem::path& file) const override;
    std::expected<void, std::string> open_notification_settings() const override;

  private:
    std::shared_ptr<const platform::ShellOpener> core_opener_;
    QDBusConnection bus_;
};

}  // namespace tallyfern::shell
