#pragma once

// The Qt window behind "main": the window requests in physical pixels over the widget's logical
// ones, its window-manager states and the in-process resize drag (X11, panel_window_x11.cpp),
// and the page it holds.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>

#include "shell/page_host.hpp"
#include "shell/panel_window.hpp"

namespace tallyfern::shell {

// The Qt window behind "main". Its size hints are fixed while it is not resizable.
class QtPanelWindow : public PanelWindow {
  public:
    explicit QtPanelWindow(QWidget* window);

    QWidget* widget() const { return window_.data(); }
    // The page it holds; made before the window is first shown at the latest.
    PageHost& page() { return page_; }
    // Where the system theme is read.
    void set_theme_source(std::function<std::optional<bool>()> source);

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
    std::optional<bool> visible() const override;
    std::optional<bool> minimised() const override;
    std::optional<bool> focused() const override;
    bool show() override;
    bool hide() override;
    bool focus() override;
    bool unminimise() override;
    bool move_to(const QPoint& outer) override;
    bool centre() override;
    bool set_skip_taskbar(bool skip) override;
    bool set_always_on_top(bool on_top) override;
    bool set_decorations(bool decorations) override;
    std::expected<void, std::string> set_theme(std::optional<bool> dark) override;
    std::optional<bool> theme_is_dark() const override;
    std::expected<void, std::string> set_background(const Rgba& colour) override;
    std::expected<void, std::string> set_webview_background(const Rgba& colour) override;
    bool emit_event(std::string_view name, const std::string& payload_json) override;
    bool schedule_memory_target(MemoryTarget level) override;

    // The in-process resize drag from the north or south edge: follows the pointer each frame
    // within the size limits and calls `done` once the primary button is up. Refused while the
    // window is not resizable.
    using ResizeDragDone = std::function<void(std::expected<void, std::string>)>;
    void run_resize_drag(bool north, ResizeDragDone done);

  private:
    double ratio() const;
    // Logical pixels to the physical ones of the window's display.
    QPoint physical(QPoint logical) const;
    QSize physical(QSize logical) const;
    // Sets the logical geometry, fixing the size hints to it while not resizable.
    void place(const QRect& logical);
    // Writes the skip-taskbar and above states as EWMH _NET_WM_STATE: on the window's property,
    // and to the window manager while the window is shown.
    bool apply_net_wm_state();

    QPointer<QWidget> window_;
    QSize minimum_;
    QSize maximum_;
    bool resizable_ = false;
    bool skip_taskbar_ = false;
    bool always_on_top_ = false;
    std::function<std::optional<bool>()> theme_source_;
    PageHost page_;
};

}  // namespace tallyfern::shell
