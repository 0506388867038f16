#include "shell/shell_opener_qt.hpp"

#include <utility>

#include <QDBusMessage>
#include <QDesktopServices>
#include <QStringList>
#include <QUrl>

#include "shell/main_thread.hpp"

namespace tallyfern::shell {
namespace {

constexpr int kCallTimeoutMs = 10000;

QUrl local_file_url(const std::filesystem::path& path) {
    return QUrl::fromLocalFile(QString::fromStdString(path.string()));
}

bool open_in_desktop(const QUrl& url) {
    return on_main_thread([&] { return QDesktopServices::openUrl(url); });
}

}  // namespace

QtShellOpener::QtShellOpener(std::shared_ptr<const platform::ShellOpener> core_opener,
                             QDBusConnection bus)
    : core_opener_(core_opener ? std::move(core_opener)
                               : std::make_shared<const platform::ShellOpener>()),
      bus_(std::move(bus)) {}

std::expected<void, std::string> QtShellOpener::open_url(std::string_view url) const {
    const QUrl parsed(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())),
                      QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme().isEmpty()) {
        return std::unexpected(std::string("The address is not a valid URL."));
    }
    if (!open_in_desktop(parsed)) {
        return std::unexpected(std::string("The desktop could not open the URL."));
    }
    return {};
}

std::expected<void, std::string> QtShellOpener::open_folder(
    const std::filesystem::path& folder) const {
    if (folder.empty() || !folder.is_absolute()) {
        return std::unexpected(std::string("The folder is not an absolute path."));
    }
    // The core's opener watches the handler, so that one that finds no file manager fails here
    // (the desktop service would report it started and say no more).
    return core_opener_->open_folder(folder);
}

std::expected<void, std::string> QtShellOpener::reveal_file(
    const std::filesystem::path& file) const {
    if (file.empty() || !file.is_absolute()) {
        return std::unexpected(std::string("The file is not an absolute path."));
    }
    if (bus_.isConnected()) {
        QDBusMessage show = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"),
            QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        show << QStringList{local_file_url(file).toString(QUrl::FullyEncoded)} << QString();
        const QDBusMessage reply = bus_.call(show, QDBus::Block, kCallTimeoutMs);
        if (reply.type() == QDBusMessage::ReplyMessage) {
            return {};
        }
    }
    return open_folder(file.parent_path());
}

std::expected<void, std::string> QtShellOpener::open_notification_settings() const {
    return core_opener_->open_notification_settings();
}

}  // namespace tallyfern::shell
