#include "shell/window_events.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QEvent>
#include <QVariant>
#include <QWidget>

#include "log/log.hpp"

namespace tallyfern::shell {
namespace {

constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";

// A portal value, unwrapped from its variants: 1 is dark, anything else light.
std::optional<bool> scheme_is_dark(QVariant value) {
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>()) {
        value = value.value<QDBusVariant>().variant();
    }
    bool ok = false;
    const uint scheme = value.toUInt(&ok);
    if (!ok) {
        return std::nullopt;
    }
    return scheme == 1;
}

}  // namespace

void on_main_window_event(const WindowApp& app, PanelWindow& window, const MainWindowEvent& event) {
    switch (event.kind) {
        case MainWindowEvent::Kind::Resized:
            forward_main_window_resize(window, *app.panel);
            break;
        case MainWindowEvent::Kind::CloseRequested: {
            finish_panel_resize(window, *app.panel);
            const auto& desktop = app.panel->desktop;
            const bool tray = desktop && desktop->tray_available();
            if (!app.panel->standalone() || tray) {
                app.advance_guard();
                emit_main_window_hidden(window, app);
            } else if (app.exit) {
                app.exit(0);
            }
            break;
        }
        case MainWindowEvent::Kind::FocusLost:
            if (!app.panel->standalone()) {
                spawn_popup_dismiss_check(app);
            }
            break;
        case MainWindowEvent::Kind::FocusGained:
            break;
        case MainWindowEvent::Kind::ThemeChanged:
            if (app.settings && app.settings->current().theme == ThemePreference::System) {
                if (PanelWindow* main = app.find_main()) {
                    (void)apply_surface_colour(*main, event.dark);
                }
            }
            break;
    }
}

void spawn_popup_dismiss_check(const WindowApp& app) {
    if (!app.later) {
        return;
    }
    const std::uint64_t snapshot = app.guard ? app.guard->current() : 0;
    app.later(kPopupDismissDelay, [app, snapshot] { popup_dismiss_if_unfocused(app, snapshot); });
}

void popup_dismiss_if_unfocused(const WindowApp& app, std::uint64_t snapshot) {
    PanelWindow* window = app.find_main();
    if (window == nullptr) {
        return;
    }
    const auto focused = window->focused();
    if (!focused) {
        return;
    }
    const std::uint64_t now = app.guard ? app.guard->current() : 0;
    if (now != snapshot || *focused) {
        return;
    }
    finish_panel_resize(*window, *app.panel);
    emit_main_window_hidden(*window, app);
}

void show_panel_on_notification_response(const WindowApp& app) {
    app.advance_guard();
    if (PanelWindow* window = app.find_main()) {
        show_panel_window(*window, app);
    }
}

MainWindowEvents::MainWindowEvents(std::shared_ptr<QtPanelWindow> window,
                                   std::shared_ptr<const WindowApp> app, QObject* parent)
    : QObject(parent), window_(std::move(window)), app_(std::move(app)) {
    if (window_->widget() != nullptr) {
        window_->widget()->installEventFilter(this);
    }
}

bool MainWindowEvents::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window_->widget()) {
        return QObject::eventFilter(watched, event);
    }
    switch (event->type()) {
        case QEvent::Resize:
            on_main_window_event(*app_, *window_, {MainWindowEvent::Kind::Resized});
            break;
        case QEvent::Close:
            // The window stays; what happens instead is the handler's.
            event->ignore();
            on_main_window_event(*app_, *window_, {MainWindowEvent::Kind::CloseRequested});
            return true;
        case QEvent::WindowActivate:
            on_main_window_event(*app_, *window_, {MainWindowEvent::Kind::FocusGained});
            break;
        case QEvent::WindowDeactivate:
            on_main_window_event(*app_, *window_, {MainWindowEvent::Kind::FocusLost});
            break;
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

void MainWindowEvents::system_theme_changed(bool dark) {
    on_main_window_event(*app_, *window_, {MainWindowEvent::Kind::ThemeChanged, dark});
}

SystemTheme::SystemTheme(QObject* parent) : QObject(parent) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    // The slot's parameter types must be known to the meta-type system before the connection
    // matches them against the signal's signature.
    qRegisterMetaType<QDBusVariant>();
    // clang-format off
    const bool following = bus.connect(kPortalService, kPortalPath, kSettingsInterface,
                                       "SettingChanged", this,
                                       SLOT(setting_changed(QString,QString,QDBusVariant)));
    // clang-format on
    if (!following) {
        log::log_warn("window", "system theme changes cannot be followed");
    }
    QDBusMessage read =
        QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface, "Read");
    read << QString(kAppearance) << QString(kColorScheme);
    const QDBusMessage reply = bus.call(read, QDBus::Block, 2000);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
        dark_ = scheme_is_dark(reply.arguments().first());
    }
}

void SystemTheme::setting_changed(const QString& group, const QString& key,
                                  const QDBusVariant& value) {
    if (group != QLatin1String(kAppearance) || key != QLatin1String(kColorScheme)) {
        return;
    }
    const auto dark = scheme_is_dark(value.variant());
    if (!dark) {
        return;
    }
    dark_ = dark;
    emit changed(*dark);
}

}  // namespace tallyfern::shell
