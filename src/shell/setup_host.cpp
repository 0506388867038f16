#include "shell/setup_host.hpp"

#include <mutex>

#include <QApplication>

#include "app/desktop_integration.hpp"

namespace tallyfern::shell {

// Hands the core's events to the sink set last, from any thread.
class ShellSetupHost::EventRelay final : public service::EventSink {
  public:
    void set(std::shared_ptr<service::EventSink> target) {
        const std::lock_guard lock(mutex_);
        target_ = std::move(target);
    }
    void emit_usage_state(const UsageState& state) override {
        if (const auto target = current()) {
            target->emit_usage_state(state);
        }
    }
    void emit_settings_state(const SettingsState& state) override {
        if (const auto target = current()) {
            target->emit_settings_state(state);
        }
    }
    void emit_update_progress(const UpdateProgress& progress) override {
        if (const auto target = current()) {
            target->emit_update_progress(progress);
        }
    }

  private:
    std::shared_ptr<service::EventSink> current() {
        const std::lock_guard lock(mutex_);
        return target_;
    }
    std::mutex mutex_;
    std::shared_ptr<service::EventSink> target_;
};

ShellSetupHost::ShellSetupHost(QWidget* window, std::shared_ptr<QtPanelWindow> panel_window,
                               std::shared_ptr<WindowApp> app)
    : window_(window),
      panel_window_(std::move(panel_window)),
      app_(std::move(app)),
      events_(std::make_shared<EventRelay>()) {}

ShellSetupHost::~ShellSetupHost() = default;

void ShellSetupHost::set_event_sink(std::shared_ptr<service::EventSink> sink) {
    events_->set(std::move(sink));
}

void ShellSetupHost::install_window_state(const app::DesktopIntegrationHandle& desktop,
                                          const panel::PanelResizeSessionHandle& session) {
    if (app_) {
        app_->panel->desktop = desktop;
        app_->panel->session = session;
    }
}

std::expected<void, std::string> ShellSetupHost::register_window_positioner() {
    return {};
}

std::expected<void, std::string> ShellSetupHost::apply_panel_surface_theme(ThemePreference theme) {
    if (window_.isNull() || !panel_window_) {
        return std::unexpected(std::string("Tallyfern window is unavailable."));
    }
    return shell::apply_panel_surface_theme(*panel_window_, theme);
}

void ShellSetupHost::schedule_webview_memory_target_low() {
    if (panel_window_) {
        schedule_webview_memory_target(*panel_window_, MemoryTarget::Low);
    }
}

std::expected<void, std::string> ShellSetupHost::build_tray() {
    return shell::build_tray(tray_host_, app_ ? app_ : std::make_shared<WindowApp>());
}

void ShellSetupHost::remove_tray_icon(std::string_view id) {
    tray_host_.remove(id);
}

std::expected<void, std::string> ShellSetupHost::apply_window_mode_and_show(WindowMode mode,
                                                                            bool centre) {
    if (window_.isNull() || !panel_window_ || !app_) {
        return std::unexpected(std::string("Tallyfern window is unavailable."));
    }
    return shell::apply_window_mode_and_show(*panel_window_, *app_, mode, centre);
}

void ShellSetupHost::enter_standalone_window_mode() {
    if (window_.isNull()) {
        return;
    }
    if (!panel_window_ || !app_) {
        return;
    }
    if (app_->panel->desktop) {
        app_->panel->desktop->exchange_standalone(true);
    }
    // Each request is made even when an earlier one fails.
    (void)panel_window_->set_resizable(false);
    (void)panel_window_->set_skip_taskbar(false);
    (void)panel_window_->set_always_on_top(false);
    (void)panel_window_->centre();
    show_panel_window(*panel_window_, *app_);
}

std::shared_ptr<service::TrayPresenter> ShellSetupHost::make_tray_presenter(
    providers::RegistryHandle registry) {
    return std::make_shared<TrayPresenter>(tray_host_.link(), std::move(registry));
}

std::shared_ptr<service::EventSink> ShellSetupHost::event_sink() {
    return events_;
}

}  // namespace tallyfern::shell
