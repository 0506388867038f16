#pragma once

// The panel's window commands: a manual resize (begin, settle, edge), the height mode (read,
// manual, automatic), fitting the height to the page's content, hiding the panel and quitting.
// All run on the main thread; the window work itself is the shell's (MainWindowOps).

#include <cstdint>

#include "commands/command_answer.hpp"
#include "commands/command_context.hpp"

namespace tallyfern::commands {

inline constexpr std::string_view kWindowUnavailableMessage = "Tallyfern window is unavailable.";
// The smallest height a fitted panel takes, unless the display limit is smaller.
inline constexpr std::uint32_t kMinimumFittedPanelHeight = 240;

// The height a fit to `requested` gives under the display limit: min(max(h, 240), limit), with
// 0 counting as 1.
std::uint32_t fitted_panel_height(std::uint32_t requested, std::uint32_t limit);

CommandAnswer begin_panel_resize(const CommandContext& context, const CommandPayload& payload);
CommandAnswer lock_panel_resize_axis(const CommandContext& context, const CommandPayload& payload);
CommandAnswer get_panel_resize_edge(const CommandContext& context, const CommandPayload& payload);
CommandAnswer get_panel_height_mode(const CommandContext& context, const CommandPayload& payload);
CommandAnswer set_panel_height_manual(const CommandContext& context, const CommandPayload& payload);
CommandAnswer set_panel_height_automatic(const CommandContext& context,
                                         const CommandPayload& payload);
CommandAnswer fit_panel_to_content(const CommandContext& context, const CommandPayload& payload);
CommandAnswer dismiss_main_window(const CommandContext& context, const CommandPayload& payload);
CommandAnswer quit_app(const CommandContext& context, const CommandPayload& payload);

}  // namespace tallyfern::commands
