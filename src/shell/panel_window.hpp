#pragma once

// Window "main" as the panel's height operations use it: its geometry in physical pixels (Qt's
// logical values times the device pixel ratio, the work area being the screen's available
// geometry), the display limit, fitting, restoring and the manual resize with its drag.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <QColor>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>

#include "app/desktop_integration.hpp"
#include "model/payload_panel.hpp"
#include "panel/panel_session.hpp"

namespace tallyfern::shell {

// The window operations the panel needs. Reads are empty and requests false when the shell
// cannot do them; positions and sizes are physical pixels unless named logical.
class PanelWindow {
  public:
    virtual ~PanelWindow() = default;

    virtual std::optional<QPoint> outer_position() const = 0;
    virtual std::optional<QSize> outer_size() const = 0;
    virtual std::optional<QSize> inner_size() const = 0;
    virtual std::optional<double> scale_factor() const = 0;
    // The current monitor's work area.
    virtual std::optional<QRect> work_area() const = 0;
    virtual bool has_native_window() const = 0;

    // The size in logical pixels (whole pixels: rounded).
    virtual bool set_logical_size(double width, double height) = 0;
    // One move-and-resize of the outer rectangle, without activation or a change of stacking.
    virtual bool move_resize(const QRect& outer) = 0;
    // The user's size limits in logical pixels; they hold while the window is resizable.
    virtual bool set_size_limits(const QSize& minimum, const QSize& maximum) = 0;
    virtual bool set_resizable(bool resizable) = 0;
    virtual bool resizable() const = 0;
};

// What the operations read of the managed state; either may be absent (before setup).
struct PanelContext {
    app::DesktopIntegrationHandle desktop;
    panel::PanelResizeSessionHandle session;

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
// The content height in logical pixels; none when a read fails.
std::optional<std::uint32_t> measure_content_height(const PanelWindow& window);
// A resize of window "main": forwards the new content height to a running manual resize.
void forward_main_window_resize(const PanelWindow& window, const PanelContext& context);

// The Qt window behind "main". Its size hints are fixed while it is not resizable.
class QtPanelWindow : public PanelWindow {
  public:
    explicit QtPanelWindow(QWidget* window);

    QWidget* widget() const { return window_.data(); }

    std::optional<QPoint> outer_position() const override;
    std::optional<QSize> outer_size() const override;
    std::optional<QSize> inner_size() const override;
    std::optional<double> scale_factor() const override;
    std::optional<QRect> work_area() const override;
    bool has_native_window() const override;
    bool set_logical_size(double width, double height) override;
    bool move_resize(const QRect& outer) override;
    bool set_size_limits(const QSize& minimum, const QSize& maximum) override;
    bool set_resizable(bool resizable) override;
    bool resizable() const override;

    // The in-process resize drag from the north or south edge: follows the pointer each frame
    // within the size limits and returns when the primary button is up. Refused while the
    // window is not resizable.
    [[nodiscard]] std::expected<void, std::string> run_resize_drag(bool north);

  private:
    double ratio() const;
    // Sets the logical geometry, fixing the size hints to it while not resizable.
    void place(const QRect& logical);

    QPointer<QWidget> window_;
    QSize minimum_;
    QSize maximum_;
    bool resizable_ = false;
};

}  // namespace tallyfern::shell
