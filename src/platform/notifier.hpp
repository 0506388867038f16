#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace tallyfern::platform {

// One system notification. Every text is plain text, never markup.
struct Notification {
    std::string title;
    std::string body;
    std::string app_name;
    // The application's reverse-domain identifier.
    std::string app_id;
};

// The body in the form a notification server that reads markup in bodies must receive, so that
// texts from outside (custom names, labels) show as they are and add no markup of their own.
std::string notification_body_as_markup(std::string_view plain_body);

// A notification ready to be shown. It owns everything it needs and may outlive its notifier.
class PreparedNotification {
  public:
    virtual ~PreparedNotification() = default;
    // Hands it to the notifier, which shows it without keeping the caller waiting on the
    // notification service; once the notifier is gone, nothing is shown.
    virtual void show() = 0;
};

// The desktop's notification service. The base class has none and says so.
class Notifier {
  public:
    virtual ~Notifier() = default;
    // Builds the notification, or a sentence saying why it cannot be shown.
    [[nodiscard]] virtual std::expected<std::unique_ptr<PreparedNotification>, std::string> prepare(
        const Notification& notification);
};

}  // namespace tallyfern::platform
