#include "shell/window_events.hpp"

#include <QEvent>
#include <QWidget>

namespace tallyfern::shell {

MainWindowEvents::MainWindowEvents(std::shared_ptr<QtPanelWindow> window,
                                   std::shared_ptr<const PanelContext> context, QObject* parent)
    : QObject(parent), window_(std::move(window)), context_(std::move(context)) {
    if (window_->widget() != nullptr) {
        window_->widget()->installEventFilter(this);
    }
}

bool MainWindowEvents::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_->widget() && event->type() == QEvent::Resize) {
        forward_main_window_resize(*window_, *context_);
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace tallyfern::shell
