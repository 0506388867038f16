#include "shell/window_geometry.hpp"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <utility>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "panel/panel_geometry.hpp"

namespace tallyfern::shell {
namespace {

constexpr std::string_view kNoPosition = "Tallyfern window position is unavailable.";
constexpr std::string_view kNoSize = "Tallyfern window size is unavailable.";
constexpr std::string_view kNoContentSize = "Tallyfern content size is unavailable.";
constexpr std::string_view kNoScale = "Tallyfern display scale is unavailable.";
constexpr std::string_view kNoDisplay = "Tallyfern display is unavailable.";
constexpr std::string_view kNotResized = "Tallyfern window could not be resized.";
constexpr std::string_view kNoNativeWindow = "Tallyfern native window is unavailable.";
constexpr std::string_view kLimitsNotApplied = "Tallyfern panel size limits could not be applied.";
constexpr std::string_view kResizeNotEnabled = "Tallyfern panel resize could not be enabled.";
constexpr std::string_view kResizeNotSettled = "Tallyfern panel resize could not be settled.";

// The largest size a Qt widget takes.
constexpr std::int64_t kWidgetMax = QWIDGETSIZE_MAX;

std::unexpected<std::string> failure(std::string_view text) {
    return std::unexpected(std::string(text));
}

// Reads what the geometry needs; the content height and scale only when asked.
std::expected<panel::WindowMetrics, std::string> read_metrics(const PanelWindow& window,
                                                              bool with_content) {
    panel::WindowMetrics m;
    const auto position = window.outer_position();
    if (!position) {
        return failure(kNoPosition);
    }
    const auto outer = window.outer_size();
    if (!outer) {
        return failure(kNoSize);
    }
    if (with_content) {
        const auto inner = window.inner_size();
        if (!inner) {
            return failure(kNoContentSize);
        }
        const auto scale = window.scale_factor();
        if (!scale) {
            return failure(kNoScale);
        }
        m.inner_height = inner->height();
        m.scale = *scale;
    }
    const auto work = window.work_area();
    if (!work) {
        return failure(kNoDisplay);
    }
    m.x = position->x();
    m.y = position->y();
    m.outer_width = outer->width();
    m.outer_height = outer->height();
    m.work_top = work->top();
    m.work_height = work->height();
    return m;
}

int logical_extent(std::uint64_t value) {
    return static_cast<int>(std::min<std::uint64_t>(value, kWidgetMax));
}

// Moves a popup to the tray centre; a window without a reported tray stays where it is.
void move_to_tray(PanelWindow& window, const PanelContext& context) {
    const auto tray = context.positioner ? context.positioner->tray_rect() : std::nullopt;
    if (!tray) {
        return;
    }
    const auto outer = window.outer_size();
    if (!outer) {
        return;
    }
    const auto monitor = context.positioner->monitor_at(tray->topLeft());
    if (!monitor) {
        return;
    }
    (void)window.move_to(tray_centre_position(*tray, *outer, *monitor));
}

}  // namespace

void WindowPositioner::record_tray_rect(const QRect& rect) {
    const std::lock_guard lock(mutex_);
    tray_ = rect;
}

std::optional<QRect> WindowPositioner::tray_rect() const {
    const std::lock_guard lock(mutex_);
    return tray_;
}

std::expected<std::optional<QRect>, std::string> WindowPositioner::monitor_at(
    const QPoint& point) const {
    if (qGuiApp == nullptr) {
        return std::unexpected(std::string("no display is available"));
    }
    for (QScreen* screen : QGuiApplication::screens()) {
        const double r = screen->devicePixelRatio();
        const QRect g = screen->geometry();
        const QRect physical(static_cast<int>(g.x() * r), static_cast<int>(g.y() * r),
                             static_cast<int>(g.width() * r), static_cast<int>(g.height() * r));
        if (physical.contains(point)) {
            return physical;
        }
    }
    return std::optional<QRect>();
}

QPoint tray_centre_position(const QRect& tray, const QSize& window,
                            const std::optional<QRect>& monitor) {
    const long long w = window.width();
    const long long h = window.height();
    long long x = tray.x() + tray.width() / 2 - w / 2;
    long long y = tray.y() - h;
    if (y < 0) {
        y = static_cast<long long>(tray.y()) + tray.height();
    }
    if (monitor) {
        const long long left = monitor->x();
        const long long right = left + monitor->width();
        const long long top = monitor->y();
        const long long bottom = top + monitor->height();
        if (x < left) {
            x = left;
        } else if (x + w > right) {
            x = right - w;
        }
        if (y < top) {
            y = top;
        } else if (y + h > bottom) {
            y = bottom - h;
        }
    }
    return QPoint(static_cast<int>(x), static_cast<int>(y));
}

std::expected<std::uint32_t, std::string> query_panel_geometry(const PanelWindow& window,
                                                               const PanelContext& context) {
    auto metrics = read_metrics(window, true);
    if (!metrics) {
        return std::unexpected(std::move(metrics.error()));
    }
    return panel::display_limit(*metrics, context.standalone());
}

std::expected<PanelResizeEdge, std::string> main_window_geometry(const PanelWindow& window,
                                                                 const PanelContext& context) {
    auto metrics = read_metrics(window, false);
    if (!metrics) {
        return std::unexpected(std::move(metrics.error()));
    }
    return panel::resize_edge(*metrics, context.standalone());
}

std::expected<void, std::string> resize_main_window(PanelWindow& window,
                                                    const PanelContext& context,
                                                    std::uint32_t height) {
    if (context.standalone()) {
        if (!window.set_logical_size(panel::kPanelWidth, height)) {
            return failure(kNotResized);
        }
        return {};
    }
    auto metrics = read_metrics(window, true);
    if (!metrics) {
        return std::unexpected(std::move(metrics.error()));
    }
    const panel::PopupPlacement placed = panel::popup_placement(*metrics, height);
    if (!window.has_native_window()) {
        return failure(kNoNativeWindow);
    }
    if (!window.move_resize(QRect(placed.x, placed.y, placed.width, placed.height))) {
        return failure(kNotResized);
    }
    return {};
}

std::expected<std::uint32_t, std::string> apply_panel_size_limits(PanelWindow& window,
                                                                  const PanelContext& context) {
    auto limit = query_panel_geometry(window, context);
    if (!limit) {
        return limit;
    }
    const int width = static_cast<int>(panel::kPanelWidth);
    const QSize minimum(width, logical_extent(std::min(*limit, panel::kMinimumPanelHeight)));
    const QSize maximum(width, logical_extent(*limit));
    if (!window.set_size_limits(minimum, maximum)) {
        return failure(kLimitsNotApplied);
    }
    return limit;
}

std::expected<std::uint32_t, std::string> restore_panel_height_and_limits(
    PanelWindow& window, const PanelContext& context) {
    auto limit = query_panel_geometry(window, context);
    if (!limit) {
        return limit;
    }
    std::optional<std::uint32_t> height;
    if (context.session) {
        if (const auto stored = panel::panel_stored_height(*context.session)) {
            height = panel::clamp_panel_height(*stored, *limit);
        }
    }
    // A window taller than the limit (the first show on a small screen) comes within it.
    if (const auto current = measure_content_height(window);
        !height && current && *current > *limit) {
        height = *limit;
    }
    if (height) {
        if (auto resized = resize_main_window(window, context, *height); !resized) {
            return std::unexpected(std::move(resized.error()));
        }
    }
    return apply_panel_size_limits(window, context);
}

std::expected<bool, std::string> fit_panel_height(PanelWindow& window, const PanelContext& context,
                                                  std::uint32_t requested) {
    if (!context.session || !context.session->automatic() ||
        context.session->resize_in_progress()) {
        return false;
    }
    auto limit = query_panel_geometry(window, context);
    if (!limit) {
        return std::unexpected(std::move(limit.error()));
    }
    if (auto resized =
            resize_main_window(window, context, panel::clamp_panel_height(requested, *limit));
        !resized) {
        return std::unexpected(std::move(resized.error()));
    }
    return true;
}

std::expected<PanelResizeEdge, std::string> enable_panel_resize(PanelWindow& window,
                                                                const PanelContext& context) {
    auto edge = main_window_geometry(window, context);
    if (!edge) {
        return edge;
    }
    if (auto limits = apply_panel_size_limits(window, context); !limits) {
        return std::unexpected(std::move(limits.error()));
    }
    if (!window.set_resizable(true)) {
        return failure(kResizeNotEnabled);
    }
    if (context.session) {
        const auto height = measure_content_height(window);
        if (!height) {
            return failure(kNoContentSize);
        }
        if (auto begun = panel::begin_panel_resize_session(*context.session, *height); !begun) {
            return std::unexpected(std::move(begun.error()));
        }
    }
    return edge;
}

std::expected<void, std::string> settle_panel_resize(PanelWindow& window) {
    if (!window.set_resizable(false)) {
        return failure(kResizeNotSettled);
    }
    const auto inner = window.inner_size();
    if (!inner) {
        return failure(kNoContentSize);
    }
    const auto scale = window.scale_factor();
    if (!scale) {
        return failure(kNoScale);
    }
    if (!window.set_logical_size(panel::kPanelWidth, inner->height() / *scale)) {
        return failure(kResizeNotSettled);
    }
    return {};
}

std::expected<void, std::string> panel_content_size(const PanelWindow& window,
                                                    const PanelContext& context) {
    const auto height = measure_content_height(window);
    if (!height) {
        return failure(kNoContentSize);
    }
    if (!context.session) {
        return failure(panel::kPanelStateUnavailable);
    }
    return panel::panel_state_save(*context.session, *height);
}

void record_panel_height_and_settle(PanelWindow& window, const PanelContext& context) {
    if (context.session) {
        panel::panel_resize_session_finish(*context.session, measure_content_height(window));
    }
    (void)settle_panel_resize(window);
}

std::optional<std::uint32_t> measure_content_height(const PanelWindow& window) {
    const auto inner = window.inner_size();
    const auto scale = window.scale_factor();
    if (!inner || !scale || *scale <= 0.0) {
        return std::nullopt;
    }
    return panel::measured_height(inner->height(), *scale);
}

void forward_main_window_resize(const PanelWindow& window, const PanelContext& context) {
    if (!context.session) {
        return;
    }
    const auto inner = window.inner_size();
    if (!inner) {
        return;
    }
    double scale = window.scale_factor().value_or(1.0);
    if (scale <= 0.0) {
        scale = 1.0;
    }
    panel::forward_panel_resize_height(*context.session,
                                       panel::measured_height(inner->height(), scale));
}

void finish_panel_resize(PanelWindow& window, const PanelContext& context) {
    if (context.session) {
        panel::panel_resize_session_finish(*context.session, measure_content_height(window));
    }
    (void)window.set_resizable(false);
}

void place_panel_for_show(PanelWindow& window, const PanelContext& context,
                          PanelPlacement placement) {
    if (placement == PanelPlacement::AtTray) {
        move_to_tray(window, context);
    } else if (placement == PanelPlacement::Centred) {
        (void)window.centre();
    }
    (void)restore_panel_height_and_limits(window, context);
    if (placement == PanelPlacement::AtTray) {
        move_to_tray(window, context);
    }
}

}  // namespace tallyfern::shell
