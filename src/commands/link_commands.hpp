#pragma once

// Handing work to the desktop: a provider's link, the log folder, the notification settings,
// and the notification permission (held already by desktop programs). All but the log folder
// run on the main thread; the shell actions they start are not awaited. The log folder is opened
// on the blocking pool, so that a handler that gives up is reported.

#include "commands/command_answer.hpp"
#include "commands/command_context.hpp"

namespace tallyfern::commands {

inline constexpr std::string_view kLinkUnavailableMessage = "That provider link is unavailable.";
inline constexpr std::string_view kLinkNotOpenedMessage = "That provider link could not be opened.";
inline constexpr std::string_view kLogFolderUnavailableMessage =
    "The Tallyfern log folder is unavailable.";
inline constexpr std::string_view kLogFolderNotOpenedMessage =
    "The Tallyfern log folder could not be opened.";
inline constexpr std::string_view kNotificationSettingsNotOpenedMessage =
    "Notification settings could not be opened on this system.";

// Opens link `linkIndex` of provider `providerId` as the descriptor holds it: the page picks the
// provider and the index, never the URL.
CommandAnswer open_provider_link(const CommandContext& context, const CommandPayload& payload);
// The log file's path as text (parts that are not UTF-8 replaced).
CommandAnswer get_log_path(const CommandContext& context, const CommandPayload& payload);
// Shows the log file in its folder, or opens the folder that would hold it.
asio::awaitable<CommandAnswer> open_log_folder(CommandContext context, CommandPayload payload);
CommandAnswer open_notification_settings(const CommandContext& context,
                                         const CommandPayload& payload);
// The settings state without the launch-at-login and shortcut checks.
CommandAnswer request_notification_permission(const CommandContext& context,
                                              const CommandPayload& payload);

}  // namespace tallyfern::commands
