#include "shell/panel_window.hpp"

#include <xcb/xcb.h>

#include <QtGui/qguiapplication_platform.h>
#include <QEventLoop>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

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
// One frame of the drag's pointer polling.
constexpr int kDragFrameMs = 16;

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

}  // namespace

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
    if (context.session) {
        if (const auto stored = panel::panel_stored_height(*context.session)) {
            if (auto resized =
                    resize_main_window(window, context, panel::clamp_panel_height(*stored, *limit));
                !resized) {
                return std::unexpected(std::move(resized.error()));
            }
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

// --- the Qt window ----------------------------------------------------------------------------

QtPanelWindow::QtPanelWindow(QWidget* window) : window_(window) {
    if (window != nullptr) {
        minimum_ = window->minimumSize();
        maximum_ = window->maximumSize();
        // The native window exists from the start, so a hidden window can be placed.
        (void)window->winId();
        // Not resizable: the hints hold the current size.
        window->setFixedSize(window->size());
    }
}

double QtPanelWindow::ratio() const {
    return window_ ? window_->devicePixelRatioF() : 1.0;
}

std::optional<QPoint> QtPanelWindow::outer_position() const {
    if (!window_) {
        return std::nullopt;
    }
    const QPoint p = window_->frameGeometry().topLeft();
    return QPoint(static_cast<int>(std::lround(p.x() * ratio())),
                  static_cast<int>(std::lround(p.y() * ratio())));
}

std::optional<QSize> QtPanelWindow::outer_size() const {
    if (!window_) {
        return std::nullopt;
    }
    const QSize s = window_->frameGeometry().size();
    return QSize(static_cast<int>(std::lround(s.width() * ratio())),
                 static_cast<int>(std::lround(s.height() * ratio())));
}

std::optional<QSize> QtPanelWindow::inner_size() const {
    if (!window_) {
        return std::nullopt;
    }
    const QSize s = window_->size();
    return QSize(static_cast<int>(std::lround(s.width() * ratio())),
                 static_cast<int>(std::lround(s.height() * ratio())));
}

std::optional<double> QtPanelWindow::scale_factor() const {
    if (!window_) {
        return std::nullopt;
    }
    return ratio();
}

std::optional<QRect> QtPanelWindow::work_area() const {
    if (!window_) {
        return std::nullopt;
    }
    QScreen* screen = window_->screen();
    if (screen == nullptr) {
        return std::nullopt;
    }
    const QRect area = screen->availableGeometry();
    const double r = ratio();
    return QRect(static_cast<int>(std::lround(area.x() * r)),
                 static_cast<int>(std::lround(area.y() * r)),
                 static_cast<int>(std::lround(area.width() * r)),
                 static_cast<int>(std::lround(area.height() * r)));
}

bool QtPanelWindow::has_native_window() const {
    return window_ && window_->windowHandle() != nullptr;
}

void QtPanelWindow::place(const QRect& logical) {
    if (resizable_) {
        window_->setMinimumSize(minimum_);
        window_->setMaximumSize(maximum_);
    } else {
        window_->setFixedSize(logical.size());
    }
    window_->setGeometry(logical);
}

bool QtPanelWindow::set_logical_size(double width, double height) {
    if (!window_) {
        return false;
    }
    const int w = static_cast<int>(std::clamp<double>(std::round(width), 0, kWidgetMax));
    const int h = static_cast<int>(std::clamp<double>(std::round(height), 0, kWidgetMax));
    place(QRect(window_->geometry().topLeft(), QSize(w, h)));
    return true;
}

bool QtPanelWindow::move_resize(const QRect& outer) {
    if (!window_) {
        return false;
    }
    const double r = ratio();
    const auto logical = [r](int value) {
        return static_cast<int>(std::clamp<double>(std::round(value / r), -kWidgetMax, kWidgetMax));
    };
    place(QRect(logical(outer.x()), logical(outer.y()), logical(outer.width()),
                logical(outer.height())));
    return true;
}

bool QtPanelWindow::set_size_limits(const QSize& minimum, const QSize& maximum) {
    if (!window_) {
        return false;
    }
    minimum_ = minimum;
    maximum_ = maximum;
    if (resizable_) {
        window_->setMinimumSize(minimum_);
        window_->setMaximumSize(maximum_);
    }
    return true;
}

bool QtPanelWindow::set_resizable(bool resizable) {
    if (!window_) {
        return false;
    }
    resizable_ = resizable;
    if (resizable) {
        window_->setMinimumSize(minimum_);
        window_->setMaximumSize(maximum_);
    } else {
        window_->setFixedSize(window_->size());
    }
    return true;
}

bool QtPanelWindow::resizable() const {
    return resizable_;
}

std::expected<void, std::string> QtPanelWindow::run_resize_drag(bool north) {
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                                   : nullptr;
    if (!window_ || !resizable_ || x11 == nullptr || x11->connection() == nullptr) {
        return failure(kNotResized);
    }
    xcb_connection_t* connection = x11->connection();
    const auto native = static_cast<xcb_window_t>(window_->winId());
    // The pointer's root position (physical) and whether the primary button is down.
    const auto pointer = [connection, native]() -> std::optional<std::pair<int, bool>> {
        xcb_query_pointer_reply_t* reply =
            xcb_query_pointer_reply(connection, xcb_query_pointer(connection, native), nullptr);
        if (reply == nullptr) {
            return std::nullopt;
        }
        const std::pair<int, bool> state{reply->root_y, (reply->mask & XCB_BUTTON_MASK_1) != 0};
        std::free(reply);
        return state;
    };
    const auto start = pointer();
    if (!start) {
        return failure(kNotResized);
    }
    const QRect from = window_->geometry();
    QEventLoop loop;
    QTimer frame;
    frame.setInterval(kDragFrameMs);
    QObject::connect(&frame, &QTimer::timeout, &loop, [&] {
        const auto now = pointer();
        if (!window_ || !resizable_ || !now) {
            loop.quit();
            return;
        }
        const int delta = static_cast<int>(std::lround((now->first - start->first) / ratio()));
        const int height = std::clamp(from.height() + (north ? -delta : delta), minimum_.height(),
                                      std::max(minimum_.height(), maximum_.height()));
        QRect to = from;
        to.setHeight(height);
        if (north) {
            to.moveBottom(from.bottom());
        }
        if (to != window_->geometry()) {
            place(to);
        }
        if (!now->second) {
            loop.quit();
        }
    });
    frame.start();
    loop.exec();
    return {};
}

}  // namespace tallyfern::shell
