#pragma once

// The geometry of window "main": its place at the tray icon, the display limit, the size limits,
// fitting to the content, restoring the stored height and the manual resize session.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <QPoint>
#include <QRect>
#include <QSize>

#include "app/desktop_integration.hpp"
#include "model/payload_panel.hpp"
#include "panel/panel_session.hpp"
#include "shell/panel_window.hpp"

namespace tallyfern::shell {

// Keeps the tray icon's last rectangle (physical pixels) and finds the monitor holding a point.
class WindowPositioner {
  public:
    virtual ~WindowPositioner() = default;

    void record_tray_rect(const QRect& rect);
    std::optional<QRect> tray_rect() const;
    // The full bounds of the monitor that holds the point; none when no monitor does, a failure
    // when the monitors cannot be queried.
    [[nodiscard]] virtual std::expected<std::optional<QRect>, std::string> monitor_at(
        const QPoint& point) const;

  private:
    mutable std::mutex mutex_;
    std::optional<QRect> tray_;
};

// The popup's position centred on the tray icon: above it, below it when above is off the
// screen, pushed inside the monitor when there is one.
QPoint tray_centre_position(const QRect& tray, const QSize& window,
                            const std::optional<QRect>& monitor);

// What the geometry reads: the desktop facts and the resize session, which setup installs
// (either may be absent before), and the positioner with the tray icon's place.
struct PanelContext {
    app::DesktopIntegrationHandle desktop;
    panel::PanelResizeSessionHandle session;
    std::shared_ptr<WindowPositioner> positioner = std::make_shared<WindowPositioner>();

    bool standalone() const { return desktop && desktop->standalone(); }
};

// The display limit: the largest logical content height that fits where the window stands.
[[nodiscard]] std::expected<std::uint32_t, std::string> query_panel_geometry(
    const PanelWindow& window, const PanelContext& context);
// The edge a manual resize drags.
[[nodiscard]] std::expected<PanelResizeEdge, std::string> main_window_geometry(
    const PanelWindow& window, const PanelContext& context);
// Resizes to a logical content height: 320 wide when floating; as a popup one move-and-resize
// that keeps the bottom edge where it is nearer the work area's bottom.
[[nodiscard]] std::expected<void, std::string> resize_main_window(PanelWindow& window,
                                                                  const PanelContext& context,
                                                                  std::uint32_t height);
// 320 × min(L, 240) to 320 × L; answers L.
[[nodiscard]] std::expected<std::uint32_t, std::string> apply_panel_size_limits(
    PanelWindow& window, const PanelContext& context);
// Before a show: the stored manual height within the limit, then the size limits.
[[nodiscard]] std::expected<std::uint32_t, std::string> restore_panel_height_and_limits(
    PanelWindow& window, const PanelContext& context);
// Fits an automatic height to the content; false when fitting does not apply.
[[nodiscard]] std::expected<bool, std::string> fit_panel_height(PanelWindow& window,
                                                                const PanelContext& context,
                                                                std::uint32_t requested);
[[nodiscard]] std::expected<PanelResizeEdge, std::string> enable_panel_resize(
    PanelWindow& window, const PanelContext& context);
[[nodiscard]] std::expected<void, std::string> settle_panel_resize(PanelWindow& window);
// Stores the content height as the manual height.
[[nodiscard]] std::expected<void, std::string> panel_content_size(const PanelWindow& window,
                                                                  const PanelContext& context);
// Before every show, hide and quit: finishes a manual resize with the measured height, then
// settles. Never fails.
void record_panel_height_and_settle(PanelWindow& window, const PanelContext& context);
// A close or a dismissal: finishes a manual resize with the measured height and ends the
// window's resizability.
void finish_panel_resize(PanelWindow& window, const PanelContext& context);
// The content height in logical pixels; none when a read fails.
std::optional<std::uint32_t> measure_content_height(const PanelWindow& window);
// A resize of window "main": forwards the new content height to a running manual resize.
void forward_main_window_resize(const PanelWindow& window, const PanelContext& context);

// Where the window stands before a show: at the tray icon (a popup), centred on its screen or
// where it is (floating).
enum class PanelPlacement : std::uint8_t { AtTray, Centred, InPlace };
// Places the window and restores its stored height and limits; a popup goes to the icon again
// after, since the restored height may have moved its edges.
void place_panel_for_show(PanelWindow& window, const PanelContext& context,
                          PanelPlacement placement);

}  // namespace tallyfern::shell
