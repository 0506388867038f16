#include "shell/notifier_dbus.hpp"

#include <mutex>
#include <set>
#include <utility>

#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace tallyfern::shell {

struct DBusNotifier::Delivered {
    std::mutex mutex;
    std::set<uint> ids;
};

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// The server may have to be started by the bus first.
constexpr int kCallTimeoutMs = 10000;

QString text(const std::string& value) {
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

class DBusNotification final : public platform::PreparedNotification {
  public:
    DBusNotification(platform::Notification notification, QDBusConnection bus,
                     std::shared_ptr<DBusNotifier::Delivered> delivered)
        : notification_(std::move(notification)),
          bus_(std::move(bus)),
          delivered_(std::move(delivered)) {}

    void show() override {
        const QDBusMessage capabilities =
            bus_.call(QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                     QStringLiteral("GetCapabilities")),
                      QDBus::Block, kCallTimeoutMs);
        const bool markup = capabilities.type() == QDBusMessage::ReplyMessage &&
                            capabilities.arguments().value(0).toStringList().contains(
                                QStringLiteral("body-markup"));
        const std::string body =
            markup ? platform::notification_body_as_markup(notification_.body) : notification_.body;
        QDBusMessage notify =
            QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
        QVariantMap hints;
        if (!notification_.app_id.empty()) {
            hints.insert(QStringLiteral("desktop-entry"), text(notification_.app_id));
        }
        notify << text(notification_.app_name) << uint(0) << QString() << text(notification_.title)
               << text(body) << QStringList{QStringLiteral("default"), QStringLiteral("Open")}
               << hints << int(-1);
        const QDBusMessage reply = bus_.call(notify, QDBus::Block, kCallTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            return;
        }
        std::lock_guard lock(delivered_->mutex);
        delivered_->ids.insert(reply.arguments().front().toUInt());
    }

  private:
    platform::Notification notification_;
    QDBusConnection bus_;
    std::shared_ptr<DBusNotifier::Delivered> delivered_;
};

}  // namespace

DBusNotifier::DBusNotifier(std::function<void()> on_response, QDBusConnection bus)
    : on_response_(std::move(on_response)),
      bus_(std::move(bus)),
      delivered_(std::make_shared<Delivered>()) {
    if (bus_.isConnected()) {
        bus_.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                     SLOT(action_invoked(uint, QString)));
        bus_.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                     SLOT(notification_closed(uint, uint)));
    }
}

DBusNotifier::~DBusNotifier() = default;

std::expected<std::unique_ptr<platform::PreparedNotification>, std::string> DBusNotifier::prepare(
    const platform::Notification& notification) {
    if (!bus_.isConnected()) {
        return std::unexpected(std::string("The desktop session bus is unavailable."));
    }
    return std::make_unique<DBusNotification>(notification, bus_, delivered_);
}

void DBusNotifier::action_invoked(uint id, const QString& action) {
    {
        std::lock_guard lock(delivered_->mutex);
        if (action != QStringLiteral("default") || delivered_->ids.erase(id) == 0) {
            return;
        }
    }
    if (on_response_) {
        on_response_();
    }
}

void DBusNotifier::notification_closed(uint id, uint) {
    std::lock_guard lock(delivered_->mutex);
    delivered_->ids.erase(id);
}

}  // namespace tallyfern::shell
