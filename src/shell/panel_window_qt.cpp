#include "shell/panel_window_qt.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <QColor>
#include <QPalette>
#include <QScreen>
#include <QWindow>

#include "log/log.hpp"
#include "shell/main_window.hpp"

namespace tallyfern::shell {
namespace {

constexpr std::string_view kNoWindow = "Tallyfern window is unavailable.";

// The largest size a Qt widget takes.
constexpr std::int64_t kWidgetMax = QWIDGETSIZE_MAX;

std::unexpected<std::string> failure(std::string_view text) {
    return std::unexpected(std::string(text));
}

}  // namespace

QtPanelWindow::QtPanelWindow(QWidget* window) : window_(window), page_(window) {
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
        page_.create();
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
    palette.setColor(QPalette::Window, QColor(colour.r, colour.g, colour.b, colour.a));
    window_->setPalette(palette);
    window_->setAutoFillBackground(true);
    return {};
}

std::expected<void, std::string> QtPanelWindow::set_webview_background(const Rgba& colour) {
    return page_.set_background(colour);
}

bool QtPanelWindow::emit_event(std::string_view name, const std::string& payload_json) {
    return page_.emit_event(name, payload_json);
}

bool QtPanelWindow::schedule_memory_target(MemoryTarget level) {
    return page_.schedule_memory_target(level);
}

}  // namespace tallyfern::shell
