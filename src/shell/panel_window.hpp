#pragma once

// Window "main" as the panel's height operations use it: its geometry in physical pixels (Qt's
// logical values times the device pixel ratio, the work area being the screen's available
// geometry), the display limit, fitting, restoring and the manual resize with its drag.

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <QColor>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QTimer>
#include <QWidget>

#include "app/desktop_integration.hpp"
#include "model/payload_panel.hpp"
#include "panel/panel_session.hpp"
#include "shell/page_channel.hpp"

namespace tallyfern::shell {

// An RGBA colour.
struct Rgba {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 255;

    friend bool operator==(const Rgba&, const Rgba&) = default;
};

// The webview's memory usage target.
enum class MemoryTarget : std::uint8_t { Normal, Low };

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

    // --- presentation ---
    virtual std::optional<bool> visible() const = 0;
    virtual std::optional<bool> minimised() const = 0;
    // Whether the window has the keyboard focus (is the active window).
    virtual std::optional<bool> focused() const = 0;
    virtual bool show() = 0;
    virtual bool hide() = 0;
    virtual bool focus() = 0;
    virtual bool unminimise() = 0;
    virtual bool move_to(const QPoint& outer) = 0;
    // Centres the window on its screen.
    virtual bool centre() = 0;
    virtual bool set_skip_taskbar(bool skip) = 0;
    virtual bool set_always_on_top(bool on_top) = 0;
    virtual bool set_decorations(bool decorations) = 0;
    // The window's own theme; none follows the system.
    [[nodiscard]] virtual std::expected<void, std::string> set_theme(std::optional<bool> dark) = 0;
    // The current theme is dark; none when it cannot be read.
    virtual std::optional<bool> theme_is_dark() const = 0;
    [[nodiscard]] virtual std::expected<void, std::string> set_background(const Rgba& colour) = 0;
    [[nodiscard]] virtual std::expected<void, std::string> set_webview_background(
        const Rgba& colour) = 0;
    // An event to every listener of the page; false when it cannot be sent.
    virtual bool emit_event(std::string_view name, const std::string& payload_json) = 0;
    // Hands the memory target request to the webview on the main thread; false when it cannot.
    virtual bool schedule_memory_target(MemoryTarget level) = 0;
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
    // The page's view and channel (colours, events) and where the system theme is read.
    void attach_page(QWidget* view, PageChannel* channel);
    void set_theme_source(std::function<std::optional<bool>()> source);

    // The page is made when it is first needed: by `create_page`, or before the window is first
    // shown. `factory` makes it and attaches it; until then the window keeps the page's colour.
    void set_page_factory(std::function<void()> factory);
    void create_page();
    bool has_page() const { return !view_.isNull(); }

    // How long a hidden page runs on before it is frozen (no tasks run), then discarded (its
    // renderer ends; it loads again when the window next shows). None keeps it running.
    struct PageRest {
        std::chrono::milliseconds freeze{std::chrono::seconds(10)};
        std::chrono::milliseconds discard{std::chrono::seconds(40)};
    };
    void set_page_rest(std::optional<PageRest> rest) { rest_ = rest; }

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
    // The memory target on the main thread: a low target starts the hidden page's rest, a
    // normal one ends it and brings the page back.
    void apply_memory_target(MemoryTarget level);
    void rest_page();
    // An event reaches the page once the page has loaded and listens to it: one sent before
    // waits (a few at most) until then.
    void deliver_or_hold(std::string name, std::string payload_json);
    void page_listens(const std::string& name);
    void release_held();

    QPointer<QWidget> view_;
    QPointer<PageChannel> channel_;
    std::function<std::optional<bool>()> theme_source_;
    std::function<void()> page_factory_;
    std::optional<Rgba> page_colour_;
    std::optional<PageRest> rest_ = PageRest{};
    MemoryTarget target_ = MemoryTarget::Normal;
    QTimer rest_timer_;
    // What the current document listens to, whether it has loaded, and the events held for it.
    std::vector<std::string> listened_;
    bool loaded_ = false;
    std::deque<std::pair<std::string, std::string>> held_;
};

}  // namespace tallyfern::shell
