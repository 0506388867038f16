#pragma once

// The shell's side of the setup sequence over window "main" and the system tray.

#include <memory>

#include <QPointer>
#include <QWidget>

#include "app/setup_host.hpp"
#include "providers/registry.hpp"
#include "service/event_sink.hpp"
#include "service/refresh_loop_ports.hpp"
#include "shell/panel_window_qt.hpp"
#include "shell/tray.hpp"
#include "shell/window_presentation.hpp"

namespace tallyfern::shell {

class ShellSetupHost final : public app::SetupHost {
  public:
    // `window` may be null (no window "main"); `panel_window` is its operations and `app` the
    // application the window operations see, whose panel context setup fills.
    explicit ShellSetupHost(QWidget* window, std::shared_ptr<QtPanelWindow> panel_window = nullptr,
                            std::shared_ptr<WindowApp> app = nullptr);
    ~ShellSetupHost() override;

    void install_window_state(const app::DesktopIntegrationHandle& desktop,
                              const panel::PanelResizeSessionHandle& session) override;
    std::expected<void, std::string> register_window_positioner() override;
    bool has_main_window() const override { return !window_.isNull(); }
    std::expected<void, std::string> apply_panel_surface_theme(ThemePreference theme) override;
    void schedule_webview_memory_target_low() override;
    std::expected<void, std::string> build_tray() override;
    void remove_tray_icon(std::string_view id) override;
    std::expected<void, std::string> apply_window_mode_and_show(WindowMode mode,
                                                                bool centre) override;
    void enter_standalone_window_mode() override;
    std::shared_ptr<service::TrayPresenter> make_tray_presenter(
        providers::RegistryHandle registry) override;
    std::shared_ptr<service::EventSink> event_sink() override;

    bool has_tray() const { return tray_host_.tray(app::kTrayIconId) != nullptr; }
    // The application of the window operations (toggle, show, open a screen).
    const std::shared_ptr<WindowApp>& window_app() const { return app_; }
    // Where the page's events go from now on (the page may come after setup); until it is
    // set, and after it is reset, they are dropped.
    void set_event_sink(std::shared_ptr<service::EventSink> sink);

  private:
    QPointer<QWidget> window_;
    std::shared_ptr<QtPanelWindow> panel_window_;
    std::shared_ptr<WindowApp> app_;
    TrayHost tray_host_;
    class EventRelay;
    std::shared_ptr<EventRelay> events_;
};

}  // namespace tallyfern::shell
