#include "shell/main_window.hpp"

#include <QGuiApplication>
#include <QScreen>
#include <QString>

namespace tallyfern::shell {

std::unique_ptr<QWidget> create_main_window(const app_config::WindowConfig& config) {
    auto window = std::make_unique<QWidget>();
    window->setObjectName(QString::fromStdString(config.label));
    window->setWindowTitle(QString::fromStdString(config.title));
    Qt::WindowFlags flags = Qt::Window;
    if (!config.decorations) {
        flags |= Qt::FramelessWindowHint;
    }
    window->setWindowFlags(flags);
    window->setMinimumSize(static_cast<int>(config.min_width), static_cast<int>(config.min_height));
    if (config.max_width) {
        window->setMaximumWidth(static_cast<int>(*config.max_width));
    }
    window->resize(static_cast<int>(config.width), static_cast<int>(config.height));
    centre_window(*window);
    window->setVisible(config.visible);
    return window;
}

void centre_window(QWidget& window) {
    QScreen* screen =
        window.screen() != nullptr ? window.screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    QRect frame = window.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window.move(frame.topLeft());
}

}  // namespace tallyfern::shell
