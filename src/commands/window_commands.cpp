#include "commands/window_commands.hpp"

#include <algorithm>

#include "commands/command_args.hpp"
#include "model/json_write.hpp"

namespace tallyfern::commands {
namespace {

std::shared_ptr<MainWindowOps> find_main_window(const CommandContext& context) {
    return context.main_window ? context.main_window() : nullptr;
}

void end_program(const CommandContext& context) {
    if (context.exit_app) {
        context.exit_app(0);
    }
}

CommandAnswer edge_answer(const std::expected<PanelResizeEdge, std::string>& edge) {
    if (!edge) {
        return fail_with(edge.error());
    }
    return json::write_text(*edge);
}

CommandAnswer null_or_failure(const std::expected<void, std::string>& done) {
    if (!done) {
        return fail_with(done.error());
    }
    return answer_null();
}

}  // namespace

std::uint32_t fitted_panel_height(std::uint32_t requested, std::uint32_t limit) {
    const std::uint32_t h = std::max<std::uint32_t>(requested, 1);
    return std::min(std::max(h, kMinimumFittedPanelHeight), limit);
}

CommandAnswer begin_panel_resize(const CommandContext& context, const CommandPayload&) {
    const auto window = find_main_window(context);
    if (!window) {
        return fail_with(kWindowUnavailableMessage);
    }
    return edge_answer(window->enable_panel_resize());
}

CommandAnswer lock_panel_resize_axis(const CommandContext& context, const CommandPayload&) {
    const auto window = find_main_window(context);
    if (!window) {
        return fail_with(kWindowUnavailableMessage);
    }
    return null_or_failure(window->settle_panel_resize());
}

CommandAnswer get_panel_resize_edge(const CommandContext& context, const CommandPayload&) {
    const auto window = find_main_window(context);
    if (!window) {
        return fail_with(kWindowUnavailableMessage);
    }
    return edge_answer(window->main_window_geometry());
}

CommandAnswer get_panel_height_mode(const CommandContext& context, const CommandPayload&) {
    auto panel = require_state(context.panel, "get_panel_height_mode", "panel");
    if (!panel) {
        return fail_with(panel.error());
    }
    return json::write_text((*panel)->automatic() ? PanelHeightMode::Automatic
                                                  : PanelHeightMode::Manual);
}

CommandAnswer set_panel_height_manual(const CommandContext& context, const CommandPayload&) {
    const auto window = find_main_window(context);
    if (!window) {
        return fail_with(kWindowUnavailableMessage);
    }
    return null_or_failure(window->panel_content_size());
}

CommandAnswer set_panel_height_automatic(const CommandContext& context, const CommandPayload&) {
    auto panel = require_state(context.panel, "set_panel_height_automatic", "panel");
    if (!panel) {
        return fail_with(panel.error());
    }
    auto removed = (*panel)->set_automatic_height();
    if (!removed) {
        return fail_with(removed.error());
    }
    return answer_null();
}

CommandAnswer fit_panel_to_content(const CommandContext& context, const CommandPayload& payload) {
    constexpr std::string_view kCommand = "fit_panel_to_content";
    auto panel = require_state(context.panel, kCommand, "panel");
    if (!panel) {
        return fail_with(panel.error());
    }
    auto height = read_u32_arg(payload, kCommand, "height");
    if (!height) {
        return fail_with(height.error());
    }
    const auto window = find_main_window(context);
    if (!window) {
        return fail_with(kWindowUnavailableMessage);
    }
    if (!(*panel)->automatic() || (*panel)->resize_in_progress()) {
        return json::write_text(false);
    }
    auto limit = window->query_panel_geometry();
    if (!limit) {
        return fail_with(limit.error());
    }
    auto resized = window->resize_panel(fitted_panel_height(*height, *limit));
    if (!resized) {
        return fail_with(resized.error());
    }
    return json::write_text(true);
}

CommandAnswer dismiss_main_window(const CommandContext& context, const CommandPayload&) {
    const bool standalone = context.standalone && context.standalone->load();
    const bool tray = context.integration && context.integration->tray_available();
    const auto window = find_main_window(context);
    if (window) {
        window->record_panel_height_and_settle();
    }
    if (standalone && !tray) {
        // Hidden, nothing could bring the panel back.
        end_program(context);
    } else if (window) {
        window->emit_main_window_hidden();
    }
    return answer_null();
}

CommandAnswer quit_app(const CommandContext& context, const CommandPayload&) {
    if (const auto window = find_main_window(context)) {
        window->record_panel_height_and_settle();
    }
    end_program(context);
    return answer_null();
}

}  // namespace tallyfern::commands
