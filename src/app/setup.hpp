#pragma once

// The setup sequence: brings the core up on the shell's main thread once the event loop is ready
// and window "main" exists (hidden), and returns the managed state the commands and callbacks
// share.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <asio/any_io_executor.hpp>

#include "app/desktop_integration.hpp"
#include "app/popup_dismiss_guard.hpp"
#include "app/provider_construction.hpp"
#include "app/setup_host.hpp"
#include "app_config/app_config.hpp"
#include "async/completion.hpp"
#include "panel/panel_session.hpp"
#include "platform/known_folders.hpp"
#include "platform/notifier.hpp"
#include "pricing/service.hpp"
#include "providers/codex/reset_claim.hpp"
#include "providers/registry.hpp"
#include "service/pace_alert.hpp"
#include "service/refresh_loop.hpp"
#include "service/refresh_loop_ports.hpp"
#include "service/refresh_service.hpp"
#include "service/startup.hpp"
#include "settings/settings_service.hpp"
#include "storage/database.hpp"
#include "updates/update_coordinator.hpp"

namespace tallyfern::app {

// What setup_app works with: the shell, the runtime, the folders and the configuration.
struct SetupEnvironment {
    SetupHost* host = nullptr;
    // The asynchronous runtime's executor: the start-up task and the refresh loop run there.
    asio::any_io_executor executor;
    const platform::KnownFolders* folders = nullptr;
    const app_config::AppConfig* config = nullptr;
    ProviderConstructors constructors = builtin_provider_constructors();
    // Services of the desktop session, when the shell has them: the global shortcut and launch
    // at login, system notifications for pace alerts, and the phone readings after a refresh.
    DesktopServices desktop_services;
    std::shared_ptr<platform::Notifier> notifier;
    std::shared_ptr<service::PhoneReadingsPusher> phone;
    // Installed by run before the shell is built.
    std::shared_ptr<PopupDismissGuard> popup_guard;
    std::shared_ptr<updates::UpdateCoordinator> update_coordinator;
    // Options of the background activities (tests stop the loop and shorten the probes).
    service::RefreshLoopOptions refresh_loop;
    service::StartupOptions startup;
    pricing::PricingServiceOptions pricing;
};

// The managed state, in order of installation.
struct ManagedState {
    std::shared_ptr<PopupDismissGuard> popup_guard;
    std::shared_ptr<updates::UpdateCoordinator> update_coordinator;
    DesktopIntegrationHandle desktop;
    panel::PanelResizeSessionHandle panel_session;
    providers::RegistryHandle registry;
    service::RefreshServiceHandle refresh;
    settings::SettingsServiceHandle settings;
    std::shared_ptr<service::PaceAlertState> pace_alerts;
    std::shared_ptr<providers::codex::CodexResetClaimService> reset_claims;

    // Shared with the managed state but not installed as such.
    storage::StorageHandle storage;
    std::shared_ptr<pricing::PricingService> pricing;
    std::filesystem::path data_directory;
    // The application handle of the refresh engine (settings view, events, tray).
    service::RefreshApp refresh_app;
    // The two background activities; nobody needs to wait for them, but shutdown may.
    async::Pending<std::monostate> startup_task;
    async::Pending<std::monostate> refresh_loop;
};

// "Tallyfern data directory could not be created" stands for a platform without a roaming
// application-data folder.
inline constexpr std::string_view kNoDataDirectoryMessage =
    "Tallyfern data directory could not be created";

// Runs the steps in their fixed order. A failure of a fatal step returns its error text at once
// and nothing after it runs; the shell steps only log their failures.
[[nodiscard]] std::expected<ManagedState, std::string> setup_app(SetupEnvironment& environment);

// Starts the start-up credential detection on the runtime and returns at once.
async::Pending<std::monostate> spawn_startup_task(const SetupEnvironment& environment,
                                                  const ManagedState& state,
                                                  settings::DetectionContext plan);

}  // namespace tallyfern::app
