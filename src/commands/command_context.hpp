#pragma once

// What one command call is made of (its argument payload and its reply channel) and everything
// the commands may draw on: the core's shared services, filled by setup, and the ports the
// desktop shell fills (the main window, the panel session, the shell opener, ending the
// program) together with the update and phone-sync bodies. A port left empty reads as absent.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "async/runtime.hpp"
#include "commands/desktop_controls.hpp"
#include "model/payload_panel.hpp"
#include "model/payload_phone.hpp"
#include "model/payload_update.hpp"
#include "model/settings_enums.hpp"
#include "model/timestamp.hpp"
#include "platform/shell_opener.hpp"
#include "providers/registry.hpp"
#include "providers/reset_credit.hpp"
#include "service/pace_alert.hpp"
#include "service/refresh_loop_ports.hpp"
#include "service/refresh_service.hpp"
#include "settings/settings_service.hpp"
#include "settings/settings_state.hpp"

namespace tallyfern::commands {

// The reply channel of one call. The dispatcher calls exactly one of the two, exactly once, with
// compact JSON text; task commands call it from a runtime thread, so an implementation that
// talks to the page hands the text over to its own thread.
class CommandReply {
  public:
    virtual ~CommandReply() = default;
    virtual void resolve(std::string json) = 0;
    virtual void reject(std::string json) = 0;
};

// Raw bytes sent in place of a JSON argument object.
struct RawPayload {
    std::string bytes;
};

// The arguments of one call: the JSON value the page sent (an object of camelCase keys), or raw
// bytes. Payloads may carry API keys and pairing codes: they are never logged.
struct CommandPayload {
    std::variant<nlohmann::json, RawPayload> value = nlohmann::json::object();

    static CommandPayload json(nlohmann::json value) { return CommandPayload{std::move(value)}; }
    static CommandPayload bytes(std::string raw) {
        return CommandPayload{RawPayload{std::move(raw)}};
    }
};

// The main window ("main") as the window and panel commands use it; the shell implements it on
// its window. Every failure is the whole sentence the page shows.
class MainWindowOps {
  public:
    virtual ~MainWindowOps() = default;
    // Starts a manual resize: applies the size limits, makes the window resizable, stores the
    // content height as the manual height (manual mode) and marks a resize in progress; answers
    // the edge the user may drag.
    [[nodiscard]] virtual std::expected<PanelResizeEdge, std::string> enable_panel_resize() = 0;
    // Ends a manual resize: not resizable again, 320 logical pixels wide by the content height.
    [[nodiscard]] virtual std::expected<void, std::string> settle_panel_resize() = 0;
    // The edge from which the panel resizes where it stands ("bottom" when standalone or nearer
    // the monitor's top).
    [[nodiscard]] virtual std::expected<PanelResizeEdge, std::string> main_window_geometry() = 0;
    // Stores the window's content height as the manual height (manual mode).
    [[nodiscard]] virtual std::expected<void, std::string> panel_content_size() = 0;
    // The display limit L: the largest logical height the panel may take where it stands.
    [[nodiscard]] virtual std::expected<std::uint32_t, std::string> query_panel_geometry() = 0;
    // Resizes the window to this logical content height.
    [[nodiscard]] virtual std::expected<void, std::string> resize_panel(std::uint32_t height) = 0;
    // Records the content height with the panel session and settles the window; never fails.
    virtual void record_panel_height_and_settle() = 0;
    // Hides the window, lowers the webview's memory use and emits "main-window-hidden".
    virtual void emit_main_window_hidden() = 0;
    // Applies the window mode and shows the window, centring it only when allowed: "Tallyfern
    // window mode could not be changed." or "Tallyfern window could not be shown.".
    [[nodiscard]] virtual std::expected<void, std::string> apply_window_mode_and_show(
        WindowMode mode, bool centre) = 0;
    // The panel's surface colours for the theme; callers only log a failure.
    [[nodiscard]] virtual std::expected<void, std::string> apply_panel_surface_theme(
        ThemePreference theme) = 0;
};

// The claim command's port: the provider that redeems reset credits.
using ResetClaimOutcome = providers::ResetClaimOutcome;
using ResetCreditClaims = providers::ResetCreditClaims;

// The panel's height mode, shared with the shell's panel-height writer. Flags are atomic in the
// implementation; the stored manual height lives in the database under the session's own lock.
class PanelSession {
  public:
    virtual ~PanelSession() = default;
    // The height follows the content.
    virtual bool automatic() const = 0;
    // A manual resize is running.
    virtual bool resize_in_progress() const = 0;
    // Forgets the stored manual height (automatic mode again) and returns the height it removed.
    [[nodiscard]] virtual std::expected<std::optional<std::uint32_t>, std::string>
    set_automatic_height() = 0;
    // Writes back a height that set_automatic_height returned.
    [[nodiscard]] virtual std::expected<void, std::string> restore(
        std::optional<std::uint32_t> height) = 0;
};

// The update commands' bodies (the updater).
class UpdateCommands {
  public:
    virtual ~UpdateCommands() = default;
    // The UpdateCheckResult as compact JSON text.
    virtual asio::awaitable<std::expected<std::string, CommandError>> check_for_updates() = 0;
    // Returns only when the installer could not be run (on success the program restarts).
    virtual asio::awaitable<std::expected<void, CommandError>> install_update() = 0;
    // Opens the release page in the browser.
    [[nodiscard]] virtual std::expected<void, std::string> open_update_page() = 0;
};

// The phone-sync commands' bodies, tasks on the runtime.
class PhoneCommands {
  public:
    virtual ~PhoneCommands() = default;
    virtual asio::awaitable<std::expected<PhoneSyncStatus, std::string>> pair_phone(
        std::string server_url, std::string code) = 0;
    virtual asio::awaitable<std::expected<PhoneSyncStatus, std::string>> disconnect_phone() = 0;
    virtual asio::awaitable<PhoneSyncStatus> get_phone_sync_status() = 0;
};

struct CommandContext {
    // --- the core, installed by setup ---
    providers::RegistryHandle registry;
    service::RefreshServiceHandle refresh;
    settings::SettingsServiceHandle settings;
    // The process-wide memory of raised pace alerts.
    std::shared_ptr<service::PaceAlertState> pace_alerts;
    // The tray, launch-at-login and shortcut facts; the base class's answers when empty.
    std::shared_ptr<const settings::DesktopIntegration> integration;
    // Set when the program runs as an ordinary window (no tray); read when a command needs it.
    std::shared_ptr<const std::atomic<bool>> standalone;
    // The refresh engine's application handle: the event sink, tray, phone readings and
    // notifier come from here; its service, settings view and pace-alert memory are made from
    // the handles above (see refresh_app_for).
    service::RefreshApp app;
    // Runs the task commands.
    std::shared_ptr<async::Runtime> runtime;

    // --- ports of the desktop shell ---
    // Looks up the window "main"; null (or an empty function) while it does not exist.
    std::function<std::shared_ptr<MainWindowOps>()> main_window;
    std::shared_ptr<PanelSession> panel;
    // Opening links, folders and the notification settings; the base class (which refuses)
    // when empty.
    std::shared_ptr<const platform::ShellOpener> opener;
    // Asks the shell to end the program with this exit code once the event loop regains
    // control; it returns, so the command still answers.
    std::function<void(int)> exit_app;
    std::shared_ptr<UpdateCommands> updates;
    std::shared_ptr<PhoneCommands> phone;
    // The shortcut and launch-at-login changes of a settings save.
    std::shared_ptr<DesktopControls> desktop;
    // The Codex reset-credit claims.
    std::shared_ptr<ResetCreditClaims> reset_claims;
};

// The refresh engine's handle for a command: `app` with its service, settings view and
// pace-alert memory taken from the context's own handles.
service::RefreshApp refresh_app_for(const CommandContext& context);

}  // namespace tallyfern::commands
