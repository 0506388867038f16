#pragma once

// Window "main" as the operations over it see it: the requests the Qt window answers, in
// physical pixels (Qt's logical values times the device pixel ratio, the work area being the
// screen's available geometry). The geometry (window_geometry) and the presentation
// (window_presentation) are built on it; it calls neither.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <QPoint>
#include <QRect>
#include <QSize>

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

}  // namespace tallyfern::shell
