#include "shell/panel_window.hpp"

#include <xcb/xcb.h>

#include <QtGui/qguiapplication_platform.h>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>
#include <vector>

#include <QMetaObject>
#include <QPalette>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "log/log.hpp"
#include "panel/panel_geometry.hpp"
#include "shell/main_window.hpp"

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
constexpr std::string_view kNoWindow = "Tallyfern window is unavailable.";
constexpr std::string_view kNoWebview = "Tallyfern webview is unavailable.";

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

xcb_atom_t intern(xcb_connection_t* connection, std::string_view name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()),
        nullptr);
    if (reply == nullptr) {
        return XCB_ATOM_NONE;
    }
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

xcb_connection_t* x11_connection() {
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                                   : nullptr;
    return x11 != nullptr ? x11->connection() : nullptr;
}

QColor to_qcolor(const Rgba& c) {
    return QColor(c.r, c.g, c.b, c.a);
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
    rest_timer_.setSingleShot(true);
    QObject::connect(&rest_timer_, &QTimer::timeout, [this] { rest_page(); });
}

double QtPanelWindow::ratio() const {
    return window_ ? window_->devicePixelRatioF() : 1.0;
}

QPoint QtPanelWindow::physical(QPoint logical) const {
    return QPoint(static_cast<int>(std::lround(logical.x() * ratio())),
                  static_cast<int>(std::lround(logical.y() * ratio())));
}

QSize QtPanelWindow::physical(QSize logical) const {
    return QSize(static_cast<int>(std::lround(logical.width() * ratio())),
                 static_cast<int>(std::lround(logical.height() * ratio())));
}

std::optional<QPoint> QtPanelWindow::outer_position() const {
    if (!window_) {
        return std::nullopt;
    }
    return physical(window_->frameGeometry().topLeft());
}

std::optional<QSize> QtPanelWindow::outer_size() const {
    if (!window_) {
        return std::nullopt;
    }
    return physical(window_->frameGeometry().size());
}

std::optional<QSize> QtPanelWindow::inner_size() const {
    if (!window_) {
        return std::nullopt;
    }
    return physical(window_->size());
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

void QtPanelWindow::run_resize_drag(bool north, ResizeDragDone done) {
    xcb_connection_t* connection = x11_connection();
    if (!window_ || !resizable_ || connection == nullptr) {
        done(failure(kNotResized));
        return;
    }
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
        done(failure(kNotResized));
        return;
    }
    const QRect from = window_->geometry();
    auto* frame = new QTimer(window_.data());
    frame->setInterval(kDragFrameMs);
    QObject::connect(frame, &QTimer::timeout, frame,
                     [this, frame, pointer, start = *start, from, north, done = std::move(done)] {
                         const auto now = pointer();
                         const bool ended = !window_ || !resizable_ || !now || !now->second;
                         if (window_ && resizable_ && now) {
                             const int delta = static_cast<int>(
                                 std::lround((now->first - start.first) / ratio()));
                             const int height = std::clamp(
                                 from.height() + (north ? -delta : delta), minimum_.height(),
                                 std::max(minimum_.height(), maximum_.height()));
                             QRect to = from;
                             to.setHeight(height);
                             if (north) {
                                 to.moveBottom(from.bottom());
                             }
                             if (to != window_->geometry()) {
                                 place(to);
                             }
                         }
                         if (ended) {
                             frame->stop();
                             frame->deleteLater();
                             done({});
                         }
                     });
    frame->start();
}

void QtPanelWindow::attach_page(QWidget* view, PageChannel* channel) {
    view_ = view;
    channel_ = channel;
    auto* web = qobject_cast<QWebEngineView*>(view);
    if (web != nullptr && web->page() != nullptr) {
        if (page_colour_) {
            web->page()->setBackgroundColor(to_qcolor(*page_colour_));
        }
        // A new document listens afresh, and takes its events once it has loaded.
        QObject::connect(web->page(), &QWebEnginePage::loadStarted, window_.data(), [this] {
            listened_.clear();
            loaded_ = false;
        });
        QObject::connect(web->page(), &QWebEnginePage::loadFinished, window_.data(),
                         [this](bool ok) {
                             loaded_ = ok;
                             release_held();
                         });
        // A page made while the window waits hidden rests as well.
        if (target_ == MemoryTarget::Low && rest_ && window_ && !window_->isVisible()) {
            rest_timer_.start(rest_->freeze);
        }
    }
    if (channel != nullptr) {
        channel->set_listen_hook([this](const std::string& name) {
            // After the page has had the answer to its request.
            QMetaObject::invokeMethod(
                window_.data(), [this, name] { page_listens(name); }, Qt::QueuedConnection);
        });
    }
}

void QtPanelWindow::set_page_factory(std::function<void()> factory) {
    page_factory_ = std::move(factory);
}

void QtPanelWindow::create_page() {
    if (view_ || !page_factory_) {
        return;
    }
    std::exchange(page_factory_, {})();
}

void QtPanelWindow::set_theme_source(std::function<std::optional<bool>()> source) {
    theme_source_ = std::move(source);
}

std::optional<bool> QtPanelWindow::visible() const {
    if (!window_) {
        return std::nullopt;
    }
    return window_->isVisible();
}

std::optional<bool> QtPanelWindow::minimised() const {
    if (!window_) {
        return std::nullopt;
    }
    return window_->isMinimized();
}

std::optional<bool> QtPanelWindow::focused() const {
    if (!window_) {
        return std::nullopt;
    }
    return window_->isActiveWindow();
}

bool QtPanelWindow::show() {
    if (!window_) {
        return false;
    }
    // The window manager drops the states of a withdrawn window: they go on before each map,
    // and are asked for again after it, since the window manager may clear the property of the
    // last withdrawal only after that first write.
    const bool mapping = !window_->isVisible();
    if (mapping) {
        create_page();
        (void)apply_net_wm_state();
    }
    window_->show();
    if (mapping) {
        (void)apply_net_wm_state();
    }
    return true;
}

bool QtPanelWindow::hide() {
    if (!window_) {
        return false;
    }
    window_->hide();
    return true;
}

bool QtPanelWindow::focus() {
    if (!window_) {
        return false;
    }
    window_->raise();
    window_->activateWindow();
    return true;
}

bool QtPanelWindow::unminimise() {
    if (!window_) {
        return false;
    }
    if (window_->isMinimized()) {
        window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    }
    return true;
}

bool QtPanelWindow::move_to(const QPoint& outer) {
    if (!window_) {
        return false;
    }
    const double r = ratio();
    window_->move(static_cast<int>(std::lround(outer.x() / r)),
                  static_cast<int>(std::lround(outer.y() / r)));
    return true;
}

bool QtPanelWindow::centre() {
    if (!window_) {
        return false;
    }
    centre_window(*window_);
    return true;
}

bool QtPanelWindow::set_skip_taskbar(bool skip) {
    if (!window_) {
        return false;
    }
    skip_taskbar_ = skip;
    return apply_net_wm_state();
}

bool QtPanelWindow::set_always_on_top(bool on_top) {
    if (!window_) {
        return false;
    }
    always_on_top_ = on_top;
    return apply_net_wm_state();
}

bool QtPanelWindow::set_decorations(bool decorations) {
    // The window is made without decorations; changing the flag would re-create it.
    return window_ && !decorations;
}

std::expected<void, std::string> QtPanelWindow::set_theme(std::optional<bool> dark) {
    if (!window_) {
        return failure(kNoWindow);
    }
    log::log_debug("window", "window theme follows the desktop (requested {})",
                   dark ? (*dark ? "dark" : "light") : "system");
    return {};
}

std::optional<bool> QtPanelWindow::theme_is_dark() const {
    return theme_source_ ? theme_source_() : std::nullopt;
}

std::expected<void, std::string> QtPanelWindow::set_background(const Rgba& colour) {
    if (!window_) {
        return failure(kNoWindow);
    }
    QPalette palette = window_->palette();
    palette.setColor(QPalette::Window, to_qcolor(colour));
    window_->setPalette(palette);
    window_->setAutoFillBackground(true);
    return {};
}

std::expected<void, std::string> QtPanelWindow::set_webview_background(const Rgba& colour) {
    if (!view_ && page_factory_) {
        // The page to come takes it.
        page_colour_ = colour;
        return {};
    }
    auto* view = qobject_cast<QWebEngineView*>(view_.data());
    if (view == nullptr || view->page() == nullptr) {
        return failure(kNoWebview);
    }
    page_colour_ = colour;
    view->page()->setBackgroundColor(to_qcolor(colour));
    return {};
}

bool QtPanelWindow::emit_event(std::string_view name, const std::string& payload_json) {
    if (!window_ || (!channel_ && !page_factory_)) {
        return false;
    }
    if (QThread::currentThread() == window_->thread()) {
        deliver_or_hold(std::string(name), payload_json);
        return true;
    }
    return QMetaObject::invokeMethod(
        window_.data(),
        [this, name = std::string(name), payload = payload_json]() mutable {
            deliver_or_hold(std::move(name), std::move(payload));
        },
        Qt::QueuedConnection);
}

void QtPanelWindow::deliver_or_hold(std::string name, std::string payload_json) {
    if (channel_ && loaded_ && std::ranges::find(listened_, name) != listened_.end()) {
        channel_->emit_event(std::move(name), std::move(payload_json));
        return;
    }
    constexpr std::size_t kHeldEvents = 8;
    if (held_.size() == kHeldEvents) {
        held_.pop_front();
    }
    held_.emplace_back(std::move(name), std::move(payload_json));
}

void QtPanelWindow::page_listens(const std::string& name) {
    if (std::ranges::find(listened_, name) == listened_.end()) {
        listened_.push_back(name);
    }
    release_held();
}

void QtPanelWindow::release_held() {
    if (!channel_ || !loaded_) {
        return;
    }
    std::deque<std::pair<std::string, std::string>> later;
    for (auto& [event, payload] : held_) {
        if (std::ranges::find(listened_, event) != listened_.end()) {
            channel_->emit_event(event, payload);
        } else {
            later.emplace_back(std::move(event), std::move(payload));
        }
    }
    held_ = std::move(later);
}

bool QtPanelWindow::schedule_memory_target(MemoryTarget level) {
    if (!window_) {
        return false;
    }
    return QMetaObject::invokeMethod(
        window_.data(), [this, level] { apply_memory_target(level); }, Qt::QueuedConnection);
}

void QtPanelWindow::apply_memory_target(MemoryTarget level) {
    target_ = level;
    rest_timer_.stop();
    auto* view = qobject_cast<QWebEngineView*>(view_.data());
    QWebEnginePage* page = view != nullptr ? view->page() : nullptr;
    if (page == nullptr) {
        return;
    }
    if (level == MemoryTarget::Normal) {
        // A discarded page loads its document again.
        if (page->lifecycleState() != QWebEnginePage::LifecycleState::Active) {
            log::log_debug("window", "the page comes back from its rest");
            page->setLifecycleState(QWebEnginePage::LifecycleState::Active);
        }
        return;
    }
    if (rest_) {
        rest_timer_.start(rest_->freeze);
    }
}

void QtPanelWindow::rest_page() {
    auto* view = qobject_cast<QWebEngineView*>(view_.data());
    QWebEnginePage* page = view != nullptr ? view->page() : nullptr;
    if (page == nullptr || !rest_ || !window_ || window_->isVisible()) {
        return;
    }
    using State = QWebEnginePage::LifecycleState;
    const State current = page->lifecycleState();
    const State wanted = current == State::Active ? State::Frozen : State::Discarded;
    // Never below the engine's advice, which keeps some pages active or only frozen.
    const State next = static_cast<State>(
        std::min(static_cast<int>(wanted), static_cast<int>(page->recommendedState())));
    const auto step = std::max(rest_->discard - rest_->freeze, std::chrono::milliseconds(0));
    if (static_cast<int>(next) <= static_cast<int>(current)) {
        // Held back for now (a load under way, an inspector): asked again later.
        if (current != State::Discarded) {
            rest_timer_.start(current == State::Active ? rest_->freeze : step);
        }
        return;
    }
    log::log_debug("window", "the hidden page rests ({})",
                   next == State::Frozen ? "frozen" : "discarded");
    if (next == State::Discarded) {
        // Its document is gone; the one it loads on its return listens afresh.
        listened_.clear();
        loaded_ = false;
    }
    page->setLifecycleState(next);
    if (next == State::Frozen) {
        rest_timer_.start(step);
    }
}

bool QtPanelWindow::apply_net_wm_state() {
    xcb_connection_t* connection = x11_connection();
    if (!window_ || connection == nullptr) {
        return false;
    }
    const auto native = static_cast<xcb_window_t>(window_->winId());
    const xcb_atom_t state = intern(connection, "_NET_WM_STATE");
    const xcb_atom_t skip = intern(connection, "_NET_WM_STATE_SKIP_TASKBAR");
    const xcb_atom_t above = intern(connection, "_NET_WM_STATE_ABOVE");
    if (state == XCB_ATOM_NONE || skip == XCB_ATOM_NONE || above == XCB_ATOM_NONE) {
        return false;
    }
    // The property, keeping the states others set.
    std::vector<xcb_atom_t> atoms;
    if (xcb_get_property_reply_t* reply = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, native, state, XCB_ATOM_ATOM, 0, 1024),
            nullptr)) {
        if (reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
            const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
            const int count = xcb_get_property_value_length(reply) / 4;
            atoms.assign(data, data + count);
        }
        std::free(reply);
    }
    std::erase_if(atoms, [&](xcb_atom_t a) { return a == skip || a == above; });
    if (skip_taskbar_) {
        atoms.push_back(skip);
    }
    if (always_on_top_) {
        atoms.push_back(above);
    }
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, native, state, XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(atoms.size()), atoms.data());
    // A shown window asks the window manager.
    if (window_->isVisible()) {
        xcb_window_t root = XCB_WINDOW_NONE;
        if (xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data) {
            root = screen->root;
        }
        for (const auto& [atom, on] :
             {std::pair{skip, skip_taskbar_}, std::pair{above, always_on_top_}}) {
            xcb_client_message_event_t message{};
            message.response_type = XCB_CLIENT_MESSAGE;
            message.format = 32;
            message.window = native;
            message.type = state;
            message.data.data32[0] = on ? 1 : 0;  // add or remove
            message.data.data32[1] = atom;
            message.data.data32[3] = 1;  // from an application
            xcb_send_event(
                connection, 0, root,
                XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                reinterpret_cast<const char*>(&message));
        }
    }
    xcb_flush(connection);
    return true;
}

}  // namespace tallyfern::shell
