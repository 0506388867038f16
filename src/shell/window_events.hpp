#pragma once

// The events of window "main": a resize feeds a running manual resize, a close request hides
// the panel (or ends a floating window without a tray), a popup that loses the focus hides
// after the dismiss delay unless something showed, toggled or hid it meanwhile, and a change of
// the system theme recolours the surface under the "system" preference.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include <QDBusVariant>
#include <QObject>
#include <QString>

#include "shell/panel_window_qt.hpp"
#include "shell/window_geometry.hpp"
#include "shell/window_presentation.hpp"

namespace tallyfern::shell {

inline constexpr std::chrono::milliseconds kPopupDismissDelay{100};

struct MainWindowEvent {
    enum class Kind { Resized, CloseRequested, FocusGained, FocusLost, ThemeChanged };
    Kind kind = Kind::Resized;
    // ThemeChanged: the new system theme is dark.
    bool dark = false;
};

// Runs on the main thread for each event of window "main". A close request is always refused:
// the caller keeps the window.
void on_main_window_event(const WindowApp& app, PanelWindow& window, const MainWindowEvent& event);
// Remembers the guard and checks the focus after the dismiss delay.
void spawn_popup_dismiss_check(const WindowApp& app);
// Hides the popup when it is still unfocused and the guard has not moved since `snapshot`.
void popup_dismiss_if_unfocused(const WindowApp& app, std::uint64_t snapshot);
// The user activated a delivered notification.
void show_panel_on_notification_response(const WindowApp& app);

// Watches the Qt window behind "main" and hands its events to on_main_window_event.
class MainWindowEvents final : public QObject {
    Q_OBJECT
  public:
    MainWindowEvents(std::shared_ptr<QtPanelWindow> window, std::shared_ptr<const WindowApp> app,
                     QObject* parent = nullptr);

    bool eventFilter(QObject* watched, QEvent* event) override;
    // The system theme changed (from the appearance portal).
    void system_theme_changed(bool dark);

  private:
    std::shared_ptr<QtPanelWindow> window_;
    std::shared_ptr<const WindowApp> app_;
};

// The desktop's colour scheme from the appearance portal's "color-scheme" (1 is dark) on the
// session bus; without a portal the theme cannot be read. A change is reported by `changed`.
class SystemTheme final : public QObject {
    Q_OBJECT
  public:
    explicit SystemTheme(QObject* parent = nullptr);

    // The last known theme is dark; none when the portal could not be read.
    std::optional<bool> dark() const { return dark_; }

  signals:
    void changed(bool dark);

  private slots:
    void setting_changed(const QString& group, const QString& key, const QDBusVariant& value);

  private:
    std::optional<bool> dark_;
};

}  // namespace tallyfern::shell
