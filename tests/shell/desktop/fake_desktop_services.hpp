#pragma once

// Fake desktop services on the test's private session bus: each owns its well-known name on a
// connection of its own and records the calls made to it.

#include <atomic>
#include <mutex>
#include <vector>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace tallyfern::testing {

// A desktop service on its own connection to the bus: it owns `service`, serves `path` and
// records every call made to it.
class FakeService : public QDBusVirtualObject {
  public:
    FakeService(const QString& connection_name, const QString& service, const QString& path)
        : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connection_name)),
          service_(service),
          path_(path) {
        registered_ = bus_.registerService(service) && bus_.registerVirtualObject(path, this);
    }
    ~FakeService() override {
        bus_.unregisterObject(path_);
        bus_.unregisterService(service_);
        QDBusConnection::disconnectFromBus(bus_.name());
    }

    bool registered() const { return registered_; }
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(message);
        }
        connection.send(reply_to(message));
        return true;
    }
    std::vector<QDBusMessage> calls(const QString& member) const {
        std::lock_guard lock(mutex_);
        std::vector<QDBusMessage> found;
        for (const QDBusMessage& call : calls_) {
            if (call.member() == member) {
                found.push_back(call);
            }
        }
        return found;
    }
    QDBusConnection& bus() { return bus_; }

  protected:
    virtual QDBusMessage reply_to(const QDBusMessage& message) { return message.createReply(); }

  private:
    QDBusConnection bus_;
    QString service_;
    QString path_;
    bool registered_ = false;
    mutable std::mutex mutex_;
    std::vector<QDBusMessage> calls_;
};

class FakeNotificationServer final : public FakeService {
  public:
    explicit FakeNotificationServer(QStringList capabilities)
        : FakeService(QStringLiteral("fake-notifications"),
                      QStringLiteral("org.freedesktop.Notifications"),
                      QStringLiteral("/org/freedesktop/Notifications")),
          capabilities_(std::move(capabilities)) {}

    void emit_action(uint id, const QString& action) {
        QDBusMessage signal = QDBusMessage::createSignal(
            QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"));
        signal << id << action;
        bus().send(signal);
    }

    // Each notification is clicked at once, before its Notify reply is sent.
    std::atomic<bool> click_before_reply{false};

  protected:
    QDBusMessage reply_to(const QDBusMessage& message) override {
        if (message.member() == QStringLiteral("GetCapabilities")) {
            return message.createReply(QVariant(capabilities_));
        }
        if (message.member() == QStringLiteral("Notify")) {
            const uint id = ++next_id_;
            if (click_before_reply) {
                emit_action(id, QStringLiteral("default"));
            }
            return message.createReply(QVariant(id));
        }
        return message.createReply();
    }

  private:
    QStringList capabilities_;
    std::atomic<uint> next_id_{40};
};

}  // namespace tallyfern::testing
