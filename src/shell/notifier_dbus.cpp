#include "shell/notifier_dbus.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <QDBusMessage>
#include <QMetaObject>
#include <QStringList>
#include <QVariantMap>

#include "log/log.hpp"
#include "platform/thread_rules.hpp"

namespace tallyfern::shell {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// The server may have to be started by the bus first.
constexpr int kCallTimeoutMs = 10000;
// Ours still open: a server that never says a notification closed cannot grow this beyond the
// newest ones.
constexpr std::size_t kShownCap = 32;
// Default actions for ids not known yet (the click came before the Notify reply was read).
constexpr std::size_t kEarlyCap = 16;
constexpr auto kEarlyKept = std::chrono::seconds(30);

using SteadyClock = std::chrono::steady_clock;

QString text(const std::string& value) {
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

}  // namespace

// The ids of our notifications, the clicks not matched yet, and the delivery thread with its
// queue. Shared with the prepared notifications, which may outlive the notifier.
struct DBusNotifier::Delivered {
    DBusNotifier* owner = nullptr;
    QDBusConnection bus{QString()};

    std::mutex mutex;
    std::deque<uint> shown;  // oldest first
    std::deque<std::pair<uint, SteadyClock::time_point>> early;
    std::condition_variable wake;
    std::deque<platform::Notification> queue;
    bool stopping = false;
    std::thread thread;

    // Under the lock: forgets clicks that waited too long for their id.
    void expire_early(SteadyClock::time_point now) {
        while (!early.empty() && now - early.front().second > kEarlyKept) {
            early.pop_front();
        }
    }

    // A delivered notification's id: true when its default action was already invoked.
    bool record(uint id) {
        std::lock_guard lock(mutex);
        expire_early(SteadyClock::now());
        const auto clicked = std::find_if(early.begin(), early.end(),
                                          [id](const auto& entry) { return entry.first == id; });
        if (clicked != early.end()) {
            early.erase(clicked);
            return true;
        }
        shown.push_back(id);
        if (shown.size() > kShownCap) {
            shown.pop_front();
        }
        return false;
    }

    // The default action of `id`: true when it is one of ours; an unknown id is kept a while,
    // in case it is ours and its Notify reply is still on the way.
    bool invoked(uint id) {
        std::lock_guard lock(mutex);
        if (const auto it = std::find(shown.begin(), shown.end(), id); it != shown.end()) {
            shown.erase(it);
            return true;
        }
        const auto now = SteadyClock::now();
        expire_early(now);
        early.emplace_back(id, now);
        if (early.size() > kEarlyCap) {
            early.pop_front();
        }
        return false;
    }

    void closed(uint id) {
        std::lock_guard lock(mutex);
        std::erase(shown, id);
    }

    void enqueue(platform::Notification notification) {
        std::lock_guard lock(mutex);
        if (stopping) {
            return;
        }
        queue.push_back(std::move(notification));
        if (!thread.joinable()) {
            try {
                thread = std::thread([this] { run(); });
            } catch (const std::system_error&) {
                queue.clear();
                log::log_warn("notifications", "the notification thread could not be started");
                return;
            }
        }
        wake.notify_one();
    }

    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return stopping || !queue.empty(); });
            if (stopping) {
                return;
            }
            platform::Notification next = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            deliver(next);
            lock.lock();
        }
    }

    void deliver(const platform::Notification& notification) {
        const QDBusMessage capabilities =
            bus.call(QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                    QStringLiteral("GetCapabilities")),
                     QDBus::Block, kCallTimeoutMs);
        const bool markup = capabilities.type() == QDBusMessage::ReplyMessage &&
                            capabilities.arguments().value(0).toStringList().contains(
                                QStringLiteral("body-markup"));
        const std::string body =
            markup ? platform::notification_body_as_markup(notification.body) : notification.body;
        QDBusMessage notify =
            QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
        QVariantMap hints;
        if (!notification.app_id.empty()) {
            hints.insert(QStringLiteral("desktop-entry"), text(notification.app_id));
        }
        notify << text(notification.app_name) << uint(0) << QString() << text(notification.title)
               << text(body) << QStringList{QStringLiteral("default"), QStringLiteral("Open")}
               << hints << int(-1);
        const QDBusMessage reply = bus.call(notify, QDBus::Block, kCallTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            return;
        }
        if (record(reply.arguments().front().toUInt())) {
            // Clicked before the reply was read: answered now, on the main thread. The notifier
            // joins this thread before it goes, so it is still there.
            QMetaObject::invokeMethod(
                owner, [owner = owner] { owner->respond(); }, Qt::QueuedConnection);
        }
    }

    void stop() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
            queue.clear();
        }
        wake.notify_all();
        if (thread.joinable()) {
            thread.join();
        }
    }
};

namespace {

class DBusNotification final : public platform::PreparedNotification {
  public:
    DBusNotification(platform::Notification notification,
                     std::shared_ptr<DBusNotifier::Delivered> delivered)
        : notification_(std::move(notification)), delivered_(std::move(delivered)) {}

    void show() override { delivered_->enqueue(notification_); }

  private:
    platform::Notification notification_;
    std::shared_ptr<DBusNotifier::Delivered> delivered_;
};

}  // namespace

DBusNotifier::DBusNotifier(std::function<void()> on_response, QDBusConnection bus)
    : on_response_(std::move(on_response)),
      bus_(std::move(bus)),
      delivered_(std::make_shared<Delivered>()) {
    delivered_->owner = this;
    delivered_->bus = bus_;
    if (bus_.isConnected()) {
        bus_.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                     SLOT(action_invoked(uint, QString)));
        bus_.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                     SLOT(notification_closed(uint, uint)));
    }
}

DBusNotifier::~DBusNotifier() {
    delivered_->stop();
}

std::expected<std::unique_ptr<platform::PreparedNotification>, std::string> DBusNotifier::prepare(
    const platform::Notification& notification) {
    if (!bus_.isConnected()) {
        return std::unexpected(std::string("The desktop session bus is unavailable."));
    }
    return std::make_unique<DBusNotification>(notification, delivered_);
}

std::size_t DBusNotifier::tracked() const {
    std::lock_guard lock(delivered_->mutex);
    return delivered_->shown.size() + delivered_->early.size();
}

void DBusNotifier::respond() {
    platform::expect_main_thread("the notification response");
    if (on_response_) {
        on_response_();
    }
}

void DBusNotifier::action_invoked(uint id, const QString& action) {
    if (action != QStringLiteral("default") || !delivered_->invoked(id)) {
        return;
    }
    respond();
}

void DBusNotifier::notification_closed(uint id, uint) {
    delivered_->closed(id);
}

}  // namespace tallyfern::shell
