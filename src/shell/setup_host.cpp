#include "shell/setup_host.hpp"

#include <QApplication>
#include <QColor>
#include <QIcon>
#include <QMenu>
#include <QPixmap>

#include "log/log.hpp"
#include "shell/main_window.hpp"

namespace tallyfern::shell {
namespace {

constexpr std::string_view kShortcutFailure = "That global shortcut is invalid or already in use.";

QIcon plain_tray_icon() {
    QPixmap pixmap(32, 32);
    pixmap.fill(QColor(0x2f, 0x80, 0x6a));
    return QIcon(pixmap);
}

}  // namespace

ShellSetupHost::~ShellSetupHost() = default;

void ShellSetupHost::install_window_state(const app::DesktopIntegrationHandle& desktop,
                                          const panel::PanelResizeSessionHandle& session) {
    if (context_) {
        context_->desktop = desktop;
        context_->session = session;
    }
}

void ShellSetupHost::restore_panel_height() {
    if (panel_window_ && context_) {
        record_panel_height_and_settle(*panel_window_, *context_);
        (void)restore_panel_height_and_limits(*panel_window_, *context_);
    }
}

std::expected<void, std::string> ShellSetupHost::register_window_positioner() {
    return {};
}

std::expected<void, std::string> ShellSetupHost::apply_panel_surface_theme(ThemePreference) {
    if (window_.isNull()) {
        return std::unexpected(std::string("Tallyfern window is unavailable."));
    }
    return {};
}

void ShellSetupHost::schedule_webview_memory_target_low() {}

std::expected<void, std::string> ShellSetupHost::register_global_shortcut(const std::string&) {
    // No global-shortcut service is available in this shell yet.
    log::log_warn("config", "global shortcut registration failed");
    return std::unexpected(std::string(kShortcutFailure));
}

std::expected<void, std::string> ShellSetupHost::build_tray() {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        return std::unexpected(std::string("no system tray is available in this session"));
    }
    auto tray = std::make_unique<QSystemTrayIcon>(plain_tray_icon());
    auto* menu = new QMenu();
    QObject::connect(tray.get(), &QObject::destroyed, menu, &QObject::deleteLater);
    menu->addAction(QStringLiteral("Quit Gaugeway"), [] { QApplication::exit(0); });
    tray->setContextMenu(menu);
    QObject::connect(tray.get(), &QSystemTrayIcon::activated,
                     [window = window_](QSystemTrayIcon::ActivationReason reason) {
                         if (reason != QSystemTrayIcon::Trigger || window.isNull()) {
                             return;
                         }
                         if (window->isVisible() && !window->isMinimized()) {
                             window->hide();
                         } else {
                             reveal_main_window(*window);
                         }
                     });
    tray->show();
    tray_ = std::move(tray);
    return {};
}

void ShellSetupHost::remove_tray_icon(std::string_view id) {
    if (id == app::kTrayIconId) {
        tray_.reset();
    }
}

std::expected<void, std::string> ShellSetupHost::apply_window_mode_and_show(WindowMode,
                                                                            bool centre) {
    if (window_.isNull()) {
        return std::unexpected(std::string("Tallyfern window is unavailable."));
    }
    if (centre) {
        centre_window(*window_);
    }
    restore_panel_height();
    reveal_main_window(*window_);
    return {};
}

void ShellSetupHost::enter_standalone_window_mode() {
    if (window_.isNull()) {
        return;
    }
    window_->setWindowFlag(Qt::Tool, false);
    window_->setWindowFlag(Qt::WindowStaysOnTopHint, false);
    centre_window(*window_);
    restore_panel_height();
    reveal_main_window(*window_);
}

std::shared_ptr<service::TrayPresenter> ShellSetupHost::make_tray_presenter(
    providers::RegistryHandle) {
    return nullptr;
}

std::shared_ptr<service::EventSink> ShellSetupHost::event_sink() {
    return events_;
}

}  // namespace tallyfern::shell
