#include "shell/command_wiring.hpp"

#include <QCoreApplication>
#include <QMetaObject>

#include <mutex>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.hpp"
#include "phone/phone_commands.hpp"
#include "platform/credential_store.hpp"
#include "platform/environment.hpp"
#include "platform/launch_path.hpp"
#include "platform/shell_opener.hpp"
#include "shell/main_thread.hpp"
#include "updates/managed_install.hpp"
#include "updates/update_commands.hpp"

namespace tallyfern::shell {
namespace {

// The dispatcher's reply channel over the page's reply.
class ForwardedReply final : public commands::CommandReply {
  public:
    explicit ForwardedReply(std::shared_ptr<ChannelReply> reply) : reply_(std::move(reply)) {}
    void resolve(std::string json) override { reply_->resolve(std::move(json)); }
    void reject(std::string json) override { reply_->reject(std::move(json)); }

  private:
    std::shared_ptr<ChannelReply> reply_;
};

// The commands' window "main" over the shell's panel operations.
class ShellMainWindowOps final : public commands::MainWindowOps {
  public:
    explicit ShellMainWindowOps(MainWindowPort port) : port_(std::move(port)) {}

    std::expected<PanelResizeEdge, std::string> enable_panel_resize() override {
        return shell::enable_panel_resize(*port_.window, *port_.context);
    }
    std::expected<void, std::string> settle_panel_resize() override {
        return shell::settle_panel_resize(*port_.window);
    }
    std::expected<PanelResizeEdge, std::string> main_window_geometry() override {
        return shell::main_window_geometry(*port_.window, *port_.context);
    }
    std::expected<void, std::string> panel_content_size() override {
        return shell::panel_content_size(*port_.window, *port_.context);
    }
    std::expected<std::uint32_t, std::string> query_panel_geometry() override {
        return shell::query_panel_geometry(*port_.window, *port_.context);
    }
    std::expected<void, std::string> resize_panel(std::uint32_t height) override {
        return resize_main_window(*port_.window, *port_.context, height);
    }
    void record_panel_height_and_settle() override {
        shell::record_panel_height_and_settle(*port_.window, *port_.context);
    }
    void emit_main_window_hidden() override {
        if (port_.emit_main_window_hidden) {
            port_.emit_main_window_hidden();
        }
    }
    std::expected<void, std::string> apply_window_mode_and_show(WindowMode mode,
                                                                bool centre) override {
        if (!port_.apply_window_mode_and_show) {
            return std::unexpected(std::string("Tallyfern window mode could not be changed."));
        }
        return port_.apply_window_mode_and_show(mode, centre);
    }
    std::expected<void, std::string> apply_panel_surface_theme(ThemePreference theme) override {
        if (!port_.apply_panel_surface_theme) {
            return {};
        }
        return port_.apply_panel_surface_theme(theme);
    }

  private:
    MainWindowPort port_;
};

// The commands' panel session over the resize session. The restore puts back the state of the
// last switch to automatic, which a change since then cancels.
class ShellPanelSession final : public commands::PanelSession {
  public:
    explicit ShellPanelSession(panel::PanelResizeSessionHandle session)
        : session_(std::move(session)) {}

    bool automatic() const override { return session_->automatic(); }
    bool resize_in_progress() const override { return session_->resize_in_progress(); }
    std::expected<std::optional<std::uint32_t>, std::string> set_automatic_height() override {
        auto snapshot = panel::panel_set_automatic_height(*session_);
        if (!snapshot) {
            return std::unexpected(std::move(snapshot.error()));
        }
        const std::lock_guard lock(mutex_);
        last_ = *snapshot;
        return snapshot->height;
    }
    std::expected<void, std::string> restore(std::optional<std::uint32_t> height) override {
        panel::PanelStateSnapshot snapshot;
        {
            const std::lock_guard lock(mutex_);
            snapshot = last_.value_or(panel::PanelStateSnapshot{});
        }
        snapshot.height = height;
        auto restored = panel::panel_state_restore(*session_, snapshot);
        if (!restored) {
            return std::unexpected(std::move(restored.error()));
        }
        return {};
    }

  private:
    panel::PanelResizeSessionHandle session_;
    std::mutex mutex_;
    std::optional<panel::PanelStateSnapshot> last_;
};

std::shared_ptr<const platform::ShellOpener> system_opener() {
    return std::make_shared<platform::SystemShellOpener>(
        std::make_shared<platform::ProcessEnvironment>());
}

}  // namespace

MainWindowPort main_window_port(std::shared_ptr<PanelWindow> window,
                                std::shared_ptr<WindowApp> app) {
    MainWindowPort port;
    port.window = window;
    port.context = app->panel;
    port.emit_main_window_hidden = [window, app] { emit_main_window_hidden(*window, *app); };
    port.apply_window_mode_and_show = [window, app](WindowMode mode, bool centre) {
        return on_main_thread(
            [&] { return shell::apply_window_mode_and_show(*window, *app, mode, centre); });
    };
    port.apply_panel_surface_theme = [window](ThemePreference theme) {
        return on_main_thread([&] { return shell::apply_panel_surface_theme(*window, theme); });
    };
    return port;
}

std::shared_ptr<commands::UpdateCommands> update_commands_for(
    const app::ManagedState& state, const app_config::AppConfig& config,
    std::function<void(const std::filesystem::path&)> restart,
    std::shared_ptr<const platform::ShellOpener> opener) {
    updates::UpdateCommandsSetup setup;
    setup.coordinator = state.update_coordinator;
    setup.config = updates::updater_config_from(config);
    if (const auto executable = platform::running_program()) {
        setup.install = updates::managed_install_of(*executable);
    }
    setup.opener = opener ? std::move(opener) : system_opener();
    setup.events = state.refresh_app.events;
    setup.restart = std::move(restart);
    return std::make_shared<updates::UpdaterCommands>(std::move(setup));
}

std::shared_ptr<const commands::CommandContext> command_context_for(
    const app::ManagedState& state, std::shared_ptr<async::Runtime> runtime,
    MainWindowPort main_window, std::shared_ptr<commands::UpdateCommands> updates,
    std::shared_ptr<const platform::ShellOpener> opener) {
    auto context = std::make_shared<commands::CommandContext>();
    context->registry = state.registry;
    context->refresh = state.refresh;
    context->settings = state.settings;
    context->pace_alerts = state.pace_alerts;
    context->integration = state.desktop;
    context->desktop = state.desktop;
    if (state.desktop) {
        context->standalone = state.desktop->standalone_flag();
    }
    context->reset_claims = state.reset_claims;
    context->app = state.refresh_app;
    context->runtime = std::move(runtime);
    context->opener = opener ? std::move(opener) : system_opener();
    phone::PhoneCommandsDeps phone;
    phone.data_directory = [directory = state.data_directory] {
        return std::expected<std::filesystem::path, std::string>(directory);
    };
    phone.store =
        std::shared_ptr<const platform::CredentialStore>(platform::system_credential_store());
    phone.environment = std::make_shared<platform::ProcessEnvironment>();
    context->phone = std::make_shared<phone::PhoneSyncCommands>(std::move(phone));
    context->exit_app = [](int code) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [code] { QCoreApplication::exit(code); },
            Qt::QueuedConnection);
    };
    if (state.panel_session) {
        context->panel = std::make_shared<ShellPanelSession>(state.panel_session);
    }
    if (main_window.window && main_window.context) {
        auto ops = std::make_shared<ShellMainWindowOps>(std::move(main_window));
        context->main_window = [ops] { return ops; };
    }
    context->updates = std::move(updates);
    return context;
}

void connect_commands(PageChannel& channel,
                      std::shared_ptr<const commands::CommandContext> context) {
    channel.set_dispatch([context = std::move(context)](std::string name, std::string args,
                                                        std::shared_ptr<ChannelReply> reply) {
        auto value = nlohmann::json::parse(args, nullptr, false);
        auto payload = value.is_discarded() ? commands::CommandPayload::bytes(std::move(args))
                                            : commands::CommandPayload::json(std::move(value));
        commands::invoke_handler(*context, name, std::move(payload),
                                 std::make_shared<ForwardedReply>(std::move(reply)));
    });
}

}  // namespace tallyfern::shell
