#include "platform/notifier.hpp"

namespace tallyfern::platform {

// Only element text is produced, so the three characters that can open markup or an entity are
// all that need escaping.
std::string notification_body_as_markup(std::string_view plain_body) {
    std::string out;
    out.reserve(plain_body.size());
    for (const char c : plain_body) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::expected<std::unique_ptr<PreparedNotification>, std::string> Notifier::prepare(
    const Notification&) {
    return std::unexpected(std::string("System notifications are not supported."));
}

}  // namespace tallyfern::platform
