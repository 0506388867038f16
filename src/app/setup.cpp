#include "app/setup.hpp"

#include <utility>

#include "log/log.hpp"
#include "model/provider_error_enums.hpp"
#include "providers/provider_environment.hpp"
#include "service/startup_settings.hpp"
#include "storage/locations.hpp"
#include "storage/state_queries.hpp"

namespace tallyfern::app {
namespace {

std::string storage_text(const storage::StorageError& error) {
    return std::string(error.display_text());
}

}  // namespace

async::Pending<std::monostate> spawn_startup_task(const SetupEnvironment& environment,
                                                  const ManagedState& state,
                                                  settings::DetectionContext plan) {
    auto detection =
        std::make_shared<service::SettingsServiceDetection>(state.settings, std::move(plan));
    return service::spawn_startup_task(environment.executor, state.refresh_app,
                                       std::move(detection), environment.startup);
}

std::expected<ManagedState, std::string> setup_app(SetupEnvironment& environment) {
    SetupHost& host = *environment.host;
    const platform::KnownFolders& folders = *environment.folders;
    const app_config::AppConfig& config = *environment.config;

    ManagedState state;
    state.popup_guard = environment.popup_guard;
    state.update_coordinator = environment.update_coordinator;

    // The log file, at INFO until the settings are read.
    log::log_init(log::log_default_path(folders), log::Level::Info);

    // The window positioner.
    if (auto registered = host.register_window_positioner(); !registered) {
        return std::unexpected(std::move(registered.error()));
    }

    // Desktop integration.
    state.desktop = detect_desktop_integration(environment.desktop_services);
    log::log_info("lifecycle", "desktop integration detected (tray={})",
                  state.desktop->tray_available());

    // The application data directory.
    auto data_directory = storage::application_data_directory(folders, config.identifier);
    if (!data_directory) {
        return std::unexpected(std::string(kNoDataDirectoryMessage));
    }
    state.data_directory = *data_directory;

    // The database.
    auto opened = storage::storage_open_database(storage::database_file_path(*data_directory));
    if (!opened) {
        return std::unexpected(storage_text(opened.error()));
    }
    state.storage = *opened;

    // The saved provider environment.
    auto environment_map = storage::storage_load_provider_environment(*state.storage);
    if (!environment_map) {
        return std::unexpected(storage_text(environment_map.error()));
    }
    if (*environment_map) {
        providers::install_provider_environment(std::move(*environment_map));
    }
    log::log_debug("cache", "application database opened");

    // The panel height session and its writer thread.
    state.panel_session = panel::spawn_panel_height_writer(state.storage);
    host.install_window_state(state.desktop, state.panel_session);

    // The price service, from the cached or built-in catalogs; no request yet.
    auto pricing = pricing::PricingService::create(
        storage::pricing_cache_directory(*data_directory), environment.pricing);
    if (!pricing) {
        return std::unexpected(pricing::pricing_error_text(pricing.error()));
    }
    state.pricing = *pricing;

    // The providers, in their fixed order.
    auto provider_list = construct_providers(
        environment.constructors, ProviderDeps{state.storage, state.pricing, *data_directory});
    if (!provider_list) {
        return std::unexpected(std::move(provider_list.error()));
    }

    // The registry.
    auto registry = providers::build_provider_registry(std::move(*provider_list));
    if (!registry) {
        return std::unexpected(registry.error().display_text());
    }
    state.registry = *registry;

    // The settings and the start-up detection plan.
    auto loaded = settings::settings_load_at_startup(state.storage, state.registry);
    if (!loaded) {
        return std::unexpected(storage_text(loaded.error()));
    }
    state.settings = loaded->service;
    settings::DetectionContext plan = loaded->detection_context();

    // The initial presentation mode.
    const bool standalone = !state.desktop->tray_available() ||
                            state.settings->current().window_mode != WindowMode::Popup;
    state.desktop->exchange_standalone(standalone);

    // The refresh service with the cached snapshots.
    state.refresh =
        service::service_load_cached_snapshots(state.registry, state.storage, state.settings);

    // The user's log level, then the start line.
    const log::Level level = service::to_log_level(state.settings->current().log_level);
    log::set_max_log_level(level);
    log::log_info("config", "Tallyfern v{} starting (level={}, log=Tallyfern.log)", config.version,
                  log::level_name(level));

    // The pace-alert memory.
    state.pace_alerts = std::make_shared<service::PaceAlertState>();

    // The reset-credit claim service.
    auto claims = providers::codex::codex_reset_claim_service_new();
    if (!claims) {
        return std::unexpected(codex_error_message(claims.error()));
    }
    state.reset_claims = std::move(*claims);

    // The refresh engine's application handle over the managed state.
    state.refresh_app.service = state.refresh;
    state.refresh_app.settings =
        std::make_shared<service::SettingsServiceView>(state.settings, state.desktop);
    state.refresh_app.events = host.event_sink();
    state.refresh_app.tray = host.make_tray_presenter(state.registry);
    state.refresh_app.phone = environment.phone;
    state.refresh_app.pace_alerts = state.pace_alerts;
    state.refresh_app.notifier = environment.notifier;
    state.refresh_app.app_id = config.identifier;

    // Window "main": the theme, and the memory target while it waits hidden as the popup.
    if (host.has_main_window()) {
        if (!host.apply_panel_surface_theme(state.settings->current().theme)) {
            log::log_warn("window", "initial panel surface theme could not be applied");
        }
        if (!standalone) {
            host.schedule_webview_memory_target_low();
        }
    }

    // The saved global shortcut; its failure is logged by the registration.
    if (const auto shortcut = state.settings->current().global_shortcut) {
        (void)state.desktop->register_global_shortcut(*shortcut);
    }

    // The tray, falling back to the standalone window.
    if (state.desktop->tray_available()) {
        if (auto tray = host.build_tray(); tray) {
            log::log_info("lifecycle", "system tray integration ready");
        } else {
            log::log_warn("lifecycle",
                          "system tray integration failed; using standalone window: {}",
                          tray.error());
            state.desktop->exchange_tray_supported(false);
            state.desktop->exchange_standalone(true);
            host.remove_tray_icon(kTrayIconId);
        }
    }

    // The standalone start.
    if (state.desktop->standalone() && host.has_main_window()) {
        if (auto shown =
                host.apply_window_mode_and_show(state.settings->current().window_mode, true);
            !shown) {
            log::log_warn("window", "standalone startup mode could not be applied: {}",
                          shown.error());
            state.desktop->exchange_standalone(true);
            host.enter_standalone_window_mode();
        }
    }

    // The first tray presentation, from the cached snapshots.
    if (state.refresh_app.tray) {
        state.refresh_app.tray->update_tray_presentation(
            service::service_usage_state(*state.refresh), state.settings->current());
    }

    // The start-up credential detection.
    state.startup_task = spawn_startup_task(environment, state, std::move(plan));

    // The refresh loop.
    state.refresh_loop = service::spawn_refresh_loop(environment.executor, state.refresh_app,
                                                     environment.refresh_loop);

    log::log_info("lifecycle", "Tallyfern startup completed");
    return state;
}

}  // namespace tallyfern::app
