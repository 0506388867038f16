#pragma once

// The events of window "main" that the panel acts on.

#include <memory>

#include <QObject>

#include "shell/panel_window.hpp"

namespace tallyfern::shell {

// Watches window "main": a resize forwards the content height to a running manual resize.
class MainWindowEvents final : public QObject {
    Q_OBJECT
  public:
    MainWindowEvents(std::shared_ptr<QtPanelWindow> window,
                     std::shared_ptr<const PanelContext> context, QObject* parent = nullptr);

    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::shared_ptr<QtPanelWindow> window_;
    std::shared_ptr<const PanelContext> context_;
};

}  // namespace tallyfern::shell
