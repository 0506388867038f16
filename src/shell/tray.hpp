#pragma once

// The program's tray icon with its menu, the two handlers of its events and the tray
// presentation that redraws its tooltip and image.

#include <QIcon>
#include <QImage>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QSystemTrayIcon>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "providers/registry.hpp"
#include "service/refresh_loop_ports.hpp"
#include "shell/window_presentation.hpp"

class QMenu;

namespace tallyfern::shell {

enum class TrayEventKind { Click, DoubleClick, Enter, Move, Leave };
enum class TrayMouseButton { Left, Right, Middle };
enum class TrayButtonState { Up, Down };

struct TrayIconEvent {
    TrayEventKind kind = TrayEventKind::Click;
    TrayMouseButton button = TrayMouseButton::Left;
    TrayButtonState state = TrayButtonState::Up;
    // The icon's rectangle in screen pixels; empty where the tray host does not say.
    QRect tray_rect;
    QPoint position;
};

// Runs `work` once on the GUI thread after the first paint of the tray icon's own window (the
// icon an XEmbed tray host embeds) has reached the display, or after `limit` when none comes.
// Without such a window (a tray host that draws the icon itself) a short wait stands in for
// the host's fetch of the icon.
void after_first_tray_paint(std::function<void()> work, std::chrono::milliseconds limit);

// The positioner keeps the icon's rectangle (physical pixels) from every event but a double
// click; without the icon's rectangle, the pointer's position.
void record_tray_event(WindowPositioner& positioner, const TrayIconEvent& event);

class TrayHost;

// The way from any thread to the tray on the GUI thread, while the tray host lives.
class TrayLink {
  public:
    explicit TrayLink(TrayHost* host) : host_(host) {}
    bool has_tray() const;
    // Runs `work` on the tray host's thread with the tray, which it looks up again there: at
    // once on that thread, otherwise queued in the order of the calls, without waiting.
    void post(std::function<void(QSystemTrayIcon&)> work);

  private:
    friend class TrayHost;
    mutable std::mutex mutex_;
    TrayHost* host_;
    bool has_tray_ = false;
};

// The program's one tray icon and its menu, kept on the GUI thread under the id "tallyfern-tray".
class TrayHost final : public QObject {
  public:
    explicit TrayHost(QObject* parent = nullptr);
    ~TrayHost() override;

    // The tray with this id, or null.
    QSystemTrayIcon* tray(std::string_view id) const;
    void install(std::unique_ptr<QSystemTrayIcon> tray, std::unique_ptr<QMenu> menu);
    // Removes the tray with this id, if there is one.
    void remove(std::string_view id);
    std::shared_ptr<TrayLink> link() const { return link_; }

  private:
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    std::shared_ptr<TrayLink> link_;
};

// The tray menu's items in order: id and text; an empty id is the separator.
struct TrayMenuItem {
    std::string_view id;
    std::string_view text;
};
inline constexpr TrayMenuItem kTrayMenu[] = {{"open", "Open Gaugeway"},
                                             {"customize", "Customize\u2026"},
                                             {"settings", "Settings\u2026"},
                                             {"", ""},
                                             {"quit", "Quit Gaugeway"}};

// Creates the tray with the application's window icon, the tooltip "Tallyfern" and the menu,
// into `host`. Fails without a window icon or a tray host in the session.
[[nodiscard]] std::expected<void, std::string> build_tray(TrayHost& host,
                                                          std::shared_ptr<const WindowApp> app);

// A left click's release toggles window "main"; the positioner sees every event first.
void on_tray_icon_event(const WindowApp& app, const TrayIconEvent& event);
// "open", "customize", "settings" and "quit"; any other id does nothing.
void on_tray_menu_event(const WindowApp& app, std::string_view id);

// Qt reports activations only: the events of one, none for an unknown reason. Qt reports the
// second press of a double click as the double click alone, so that one is a left click too.
std::vector<TrayIconEvent> tray_icon_events(QSystemTrayIcon::ActivationReason reason,
                                            QRect tray_rect, QPoint pointer);

// The application's default window icon, the tray's first image: the packaged tray image.
[[nodiscard]] std::expected<QIcon, std::string> load_default_window_icon();

// The tooltip as Qt shows it: plain text, whatever it looks like.
QString tray_tooltip_markup(std::string_view tooltip);

// The tray presentation over the registry: built on the caller's thread, tooltip then icon
// handed to the tray's thread.
class TrayPresenter final : public service::TrayPresenter {
  public:
    TrayPresenter(std::shared_ptr<TrayLink> link, providers::RegistryHandle registry)
        : link_(std::move(link)), registry_(std::move(registry)) {}
    void update_tray_presentation(const UsageState& usage, const AppSettings& settings) override;

  private:
    std::shared_ptr<TrayLink> link_;
    providers::RegistryHandle registry_;
};

}  // namespace tallyfern::shell
