#pragma once

// System notifications over org.freedesktop.Notifications: Notify with the application name,
// the summary, the body (escaped when the server reads markup in bodies) and a "default"
// action, sent by the notifier's own delivery thread (joined when the notifier goes). When the
// user invokes the default action of one of ours, the response runs on the main thread, also
// when the click arrives before the Notify reply has been read.

#include <cstddef>
#include <functional>
#include <memory>

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include "platform/notifier.hpp"

namespace tallyfern::shell {

class DBusNotifier final : public QObject, public platform::Notifier {
    Q_OBJECT
  public:
    // Made on the main thread; `on_response` is called there.
    explicit DBusNotifier(std::function<void()> on_response,
                          QDBusConnection bus = QDBusConnection::sessionBus());
    ~DBusNotifier() override;

    std::expected<std::unique_ptr<platform::PreparedNotification>, std::string> prepare(
        const platform::Notification& notification) override;

    // The ids the server gave the notifications shown so far and not yet closed or answered
    // (the newest ones only), the clicks not matched yet, and the delivery thread.
    struct Delivered;

    // How many ids and unmatched clicks are remembered (tests).
    std::size_t tracked() const;

  private slots:
    void action_invoked(uint id, const QString& action);
    void notification_closed(uint id, uint reason);

  private:
    void respond();

    std::function<void()> on_response_;
    QDBusConnection bus_;
    std::shared_ptr<Delivered> delivered_;
};

}  // namespace tallyfern::shell
