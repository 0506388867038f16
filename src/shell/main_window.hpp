#pragma once

// Window "main": the panel, created hidden from its window record.

#include <memory>

#include <QWidget>

#include "app_config/app_config.hpp"

namespace tallyfern::shell {

// A frameless window of the record's size and limits, hidden. Its taskbar and stacking states
// are the panel window's (QtPanelWindow), which keep the native window as it is.
std::unique_ptr<QWidget> create_main_window(const app_config::WindowConfig& config);

// Centres the window on the screen it is on (else the primary screen).
void centre_window(QWidget& window);

}  // namespace tallyfern::shell
