#include "commands/settings_commands.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "async/lock_await.hpp"
#include "async/runtime.hpp"
#include "commands/command_args.hpp"
#include "commands/state_commands.hpp"
#include "commands/window_commands.hpp"
#include "log/log.hpp"
#include "model/settings_arg.hpp"
#include "service/batch_refresh.hpp"
#include "service/detection.hpp"
#include "service/refresh_loop.hpp"
#include "service/startup_settings.hpp"

namespace tallyfern::commands {
namespace {

constexpr std::string_view kConfig = "config";

// The shared states a settings command takes; `settings_name` is the settings service's
// parameter name in that command.
std::expected<void, std::string> require_settings_states(const CommandContext& context,
                                                         std::string_view command,
                                                         std::string_view settings_name,
                                                         bool needs_registry) {
    if (needs_registry) {
        if (auto s = require_state(context.registry, command, "registry"); !s) {
            return std::unexpected(std::move(s.error()));
        }
    }
    if (auto s = require_state(context.refresh, command, "service"); !s) {
        return std::unexpected(std::move(s.error()));
    }
    if (auto s = require_state(context.settings, command, settings_name); !s) {
        return std::unexpected(std::move(s.error()));
    }
    if (auto s = require_state(context.pace_alerts, command, "notifications"); !s) {
        return std::unexpected(std::move(s.error()));
    }
    return {};
}

struct Revisions {
    std::uint64_t settings = 0;
    std::uint64_t account = 0;
};

Decoded<Revisions> read_revisions(const CommandPayload& payload, std::string_view command) {
    auto settings = read_u64_arg(payload, command, "expectedSettingsRevision");
    if (!settings) {
        return std::unexpected(std::move(settings.error()));
    }
    auto account = read_u64_arg(payload, command, "expectedAccountRevision");
    if (!account) {
        return std::unexpected(std::move(account.error()));
    }
    return Revisions{*settings, *account};
}

bool enabled_in(const AppSettings& record, std::string_view id) {
    return std::any_of(
        record.providers.begin(), record.providers.end(),
        [id](const ProviderLayout& layout) { return layout.enabled && layout.id == id; });
}

// The enabled layouts of `after` that `before` had not enabled, in `after`'s order.
std::vector<std::string> newly_enabled_ids(const AppSettings& before, const AppSettings& after) {
    std::vector<std::string> ids;
    for (const ProviderLayout& layout : after.providers) {
        if (layout.enabled && !enabled_in(before, layout.id)) {
            ids.push_back(layout.id);
        }
    }
    return ids;
}

// Every registry id with the revisions as they are now; the detection decides enablement.
settings::DetectionContext reset_detection_request(const settings::SettingsService& settings) {
    settings::DetectionContext request;
    for (const ProviderDescriptor& descriptor : settings.registry().descriptors()) {
        request.provider_ids.push_back(descriptor.id);
    }
    request.enabled_provider_revision_seen = settings.enabled_provider_revision();
    request.detection_revision_seen = settings.detection_revision();
    request.decide_enablement = true;
    return request;
}

void redraw_tray(const service::RefreshApp& app, const AppSettings& saved) {
    if (app.tray) {
        app.tray->update_tray_presentation(service::service_usage_state(*app.service), saved);
    }
}

// The batch of providers just switched on: every outcome announced as it arrives, then the
// final state announced and the after-refresh hook run.
asio::awaitable<void> refresh_enabled_providers(service::RefreshApp app,
                                                std::vector<std::string> ids) {
    auto step = [&app](const ProviderState&) {
        service::emit_usage_state(app, service::service_usage_state(*app.service));
    };
    co_await service::refresh_batch(app.service, std::move(ids),
                                    service::RefreshTrigger::ProviderEnabled, std::move(step));
    const UsageState usage = service::service_usage_state(*app.service);
    service::emit_usage_state(app, usage);
    service::refresh_presentation_update(app, usage);
}

// The desktop changes of one apply, undone in reverse order on a later failure.
class DesktopChanges {
  public:
    DesktopChanges(std::shared_ptr<DesktopControls> desktop, const AppSettings& previous,
                   const AppSettings& next)
        : desktop_(std::move(desktop)), previous_(previous), next_(next) {}

    std::expected<void, std::string> move_shortcut() {
        if (!desktop_) {
            return {};
        }
        if (auto moved =
                desktop_->update_global_shortcut(previous_.global_shortcut, next_.global_shortcut);
            !moved) {
            return std::unexpected(std::move(moved.error()));
        }
        shortcut_moved_ = true;
        return {};
    }
    std::expected<void, std::string> switch_launch_at_login() {
        if (!desktop_ || previous_.launch_at_login == next_.launch_at_login) {
            return {};
        }
        if (auto set = desktop_->set_launch_at_login(next_.launch_at_login); !set) {
            undo();
            return std::unexpected(std::move(set.error()));
        }
        launch_switched_ = true;
        return {};
    }
    // Undoes what ran; the undo calls' own failures are dropped.
    void undo() {
        if (launch_switched_) {
            (void)desktop_->set_launch_at_login(previous_.launch_at_login);
            launch_switched_ = false;
        }
        if (shortcut_moved_) {
            (void)desktop_->update_global_shortcut(next_.global_shortcut,
                                                   previous_.global_shortcut);
            shortcut_moved_ = false;
        }
    }

  private:
    std::shared_ptr<DesktopControls> desktop_;
    const AppSettings& previous_;
    const AppSettings& next_;
    bool shortcut_moved_ = false;
    bool launch_switched_ = false;
};

std::shared_ptr<MainWindowOps> find_window(const CommandContext& context) {
    return context.main_window ? context.main_window() : nullptr;
}

}  // namespace

asio::awaitable<std::expected<AppliedSettings, std::string>> apply_app_settings(
    CommandContext context, AppSettings next, std::uint64_t expected_settings_revision,
    std::uint64_t expected_account_revision, bool reset) {
    settings::SettingsService& settings = *context.settings;
    const service::RefreshApp app = refresh_app_for(context);
    std::optional<async::AsyncLockGuard> updates(
        co_await async::async_acquire(settings.update_lock(), asio::use_awaitable));

    const AppSettings previous = settings.current();
    DesktopChanges desktop(context.desktop, previous, next);
    if (auto moved = desktop.move_shortcut(); !moved) {
        co_return std::unexpected(std::move(moved.error()));
    }
    if (auto switched = desktop.switch_launch_at_login(); !switched) {
        co_return std::unexpected(std::move(switched.error()));
    }
    const bool mode_changed = previous.window_mode != next.window_mode;
    std::shared_ptr<MainWindowOps> window;
    if (mode_changed) {
        window = find_window(context);
        if (!window) {
            desktop.undo();
            co_return std::unexpected(std::string(kWindowUnavailableMessage));
        }
        if (auto shown = window->apply_window_mode_and_show(next.window_mode, true); !shown) {
            desktop.undo();
            co_return std::unexpected(std::move(shown.error()));
        }
    }

    // A copy: the undo below still reads `next`.
    auto saved =
        settings.save_checked(next, expected_settings_revision, expected_account_revision, reset);
    if (!saved) {
        log::log_error(kConfig, "settings could not be persisted");
        desktop.undo();
        if (window) {
            (void)window->apply_window_mode_and_show(previous.window_mode, false);
        }
        co_return std::unexpected(std::move(saved.error()));
    }

    if (saved->log_level != previous.log_level) {
        log::set_max_log_level(service::to_log_level(saved->log_level));
        log::log_info(kConfig, "log level changed to {}", log_level_name(saved->log_level));
    }
    if (saved->theme != previous.theme) {
        if (auto themed = find_window(context); themed) {
            if (!themed->apply_panel_surface_theme(saved->theme)) {
                log::log_warn("window", "panel surface theme could not be applied");
            }
        }
    }
    log::log_debug(kConfig, "application settings persisted");
    redraw_tray(app, *saved);
    service::emit_settings_state(app);

    AppliedSettings applied;
    applied.newly_enabled = newly_enabled_ids(previous, *saved);
    applied.detection = reset_detection_request(settings);
    updates.reset();

    if (!reset && !applied.newly_enabled.empty()) {
        co_await refresh_enabled_providers(app, applied.newly_enabled);
    }
    applied.state = command_settings_state(settings, context);
    co_return applied;
}

asio::awaitable<void> redetect_providers_after_reset(CommandContext context,
                                                     settings::DetectionContext request,
                                                     std::vector<std::string> to_refresh) {
    settings::SettingsService& settings = *context.settings;
    const service::RefreshApp app = refresh_app_for(context);
    const service::ProbeResults results =
        co_await service::detect_providers(settings.registry_handle(), request.provider_ids);

    {
        async::AsyncLockGuard updates =
            co_await async::async_acquire(settings.update_lock(), asio::use_awaitable);
        settings::DetectionOutcomes outcomes;
        for (const auto& [id, result] : results) {
            outcomes.emplace(id, service::detection_outcome(result));
        }
        auto applied = settings.apply_detection(request, outcomes);
        if (!applied) {
            log::log_warn(kConfig, "provider detection after reset could not be saved");
        } else {
            redraw_tray(app, applied->settings);
            service::emit_settings_state(app);
            for (std::string& id : applied->newly_enabled) {
                if (std::find(to_refresh.begin(), to_refresh.end(), id) == to_refresh.end()) {
                    to_refresh.push_back(std::move(id));
                }
            }
        }
    }

    const std::vector<std::string> enabled = settings.enabled_provider_ids();
    std::erase_if(to_refresh, [&enabled](const std::string& id) {
        return std::find(enabled.begin(), enabled.end(), id) == enabled.end();
    });
    if (to_refresh.empty()) {
        co_return;
    }
    co_await refresh_enabled_providers(app, std::move(to_refresh));
    service::emit_settings_state(app);
}

asio::awaitable<CommandAnswer> save_app_settings(CommandContext context, CommandPayload payload) {
    constexpr std::string_view kCommand = "save_app_settings";
    if (auto states = require_settings_states(context, kCommand, "settingsService", false);
        !states) {
        co_return fail_with(states.error());
    }
    const auto* args = std::get_if<nlohmann::json>(&payload.value);
    if (args == nullptr) {
        co_return fail_with(bytes_payload_message(kCommand, "settings"));
    }
    auto next = read_settings_command_arg(*args, kCommand);
    if (!next) {
        co_return fail_with(next.error());
    }
    auto revisions = read_revisions(payload, kCommand);
    if (!revisions) {
        co_return fail_with(revisions.error());
    }
    auto applied = co_await apply_app_settings(std::move(context), std::move(*next),
                                               revisions->settings, revisions->account, false);
    if (!applied) {
        co_return fail_with(applied.error());
    }
    co_return serialize_settings_state(applied->state);
}

asio::awaitable<CommandAnswer> reset_all_settings(CommandContext context, CommandPayload payload) {
    constexpr std::string_view kCommand = "reset_all_settings";
    if (auto states = require_settings_states(context, kCommand, "settings", true); !states) {
        co_return fail_with(states.error());
    }
    auto revisions = read_revisions(payload, kCommand);
    if (!revisions) {
        co_return fail_with(revisions.error());
    }
    log::log_info(kConfig, "reset all settings requested");
    // Without a panel session there is no stored height to switch off or put back.
    std::optional<std::uint32_t> removed_height;
    if (context.panel) {
        auto removed = context.panel->set_automatic_height();
        if (!removed) {
            co_return fail_with(removed.error());
        }
        removed_height = *removed;
    }
    AppSettings defaults = context.settings->defaults_for_reset();
    auto applied = co_await apply_app_settings(context, std::move(defaults), revisions->settings,
                                               revisions->account, true);
    if (!applied) {
        if (context.panel) {
            if (auto restored = context.panel->restore(removed_height); !restored) {
                log::log_error(kConfig, "panel state could not be restored after reset failure");
                co_return fail_with(applied.error() + " " + restored.error());
            }
        }
        co_return fail_with(applied.error());
    }
    async::spawn_detached(co_await asio::this_coro::executor,
                          redetect_providers_after_reset(context, std::move(applied->detection),
                                                         std::move(applied->newly_enabled)));
    co_return serialize_settings_state(applied->state);
}

asio::awaitable<CommandAnswer> reset_customization(CommandContext context, CommandPayload payload) {
    constexpr std::string_view kCommand = "reset_customization";
    if (auto states = require_settings_states(context, kCommand, "settings", true); !states) {
        co_return fail_with(states.error());
    }
    auto revisions = read_revisions(payload, kCommand);
    if (!revisions) {
        co_return fail_with(revisions.error());
    }
    log::log_info(kConfig, "reset all customization requested");
    settings::SettingsService& settings = *context.settings;
    const service::RefreshApp app = refresh_app_for(context);
    std::optional<async::AsyncLockGuard> updates(
        co_await async::async_acquire(settings.update_lock(), asio::use_awaitable));
    const AppSettings current = settings.current();
    auto saved = settings.save_checked(settings.customization_reset_record(), revisions->settings,
                                       revisions->account, false);
    if (!saved) {
        co_return fail_with(saved.error());
    }
    std::vector<std::string> newly_enabled = newly_enabled_ids(current, *saved);
    settings::DetectionContext request = reset_detection_request(settings);
    redraw_tray(app, *saved);
    service::emit_settings_state(app);
    const SettingsState state = command_settings_state(settings, context);
    updates.reset();
    async::spawn_detached(
        co_await asio::this_coro::executor,
        redetect_providers_after_reset(context, std::move(request), std::move(newly_enabled)));
    co_return serialize_settings_state(state);
}

asio::awaitable<CommandAnswer> reset_provider_customization(CommandContext context,
                                                            CommandPayload payload) {
    constexpr std::string_view kCommand = "reset_provider_customization";
    if (auto states = require_settings_states(context, kCommand, "settings", false); !states) {
        co_return fail_with(states.error());
    }
    auto provider_id = read_text_arg(payload, kCommand, "providerId");
    if (!provider_id) {
        co_return fail_with(provider_id.error());
    }
    auto revisions = read_revisions(payload, kCommand);
    if (!revisions) {
        co_return fail_with(revisions.error());
    }
    log::log_info(kConfig, "provider customization reset for {}", *provider_id);
    settings::SettingsService& settings = *context.settings;
    const service::RefreshApp app = refresh_app_for(context);
    async::AsyncLockGuard updates =
        co_await async::async_acquire(settings.update_lock(), asio::use_awaitable);
    auto saved = settings.reset_provider_customization(*provider_id, revisions->settings,
                                                       revisions->account);
    if (!saved) {
        co_return fail_with(saved.error());
    }
    redraw_tray(app, *saved);
    service::emit_settings_state(app);
    const SettingsState state = command_settings_state(settings, context);
    co_return serialize_settings_state(state);
}

}  // namespace tallyfern::commands
