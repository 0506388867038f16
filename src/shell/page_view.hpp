#pragma once

// The content of window "main": a webview on an off-the-record profile that serves the
// program's own page from the asset table, talks to the core over the page channel, and
// stays on tallyfern://app (no navigation elsewhere, drops included, and no new windows).

#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>

#include "app_config/app_config.hpp"
#include "shell/page_channel.hpp"

namespace tallyfern::shell {

class AppPage final : public QWebEnginePage {
    Q_OBJECT
  public:
    using QWebEnginePage::QWebEnginePage;

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool main_frame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                  int line, const QString& source) override;
};

struct PageView {
    QWebEngineView* view = nullptr;
    PageChannel* channel = nullptr;
};

// Fills `window` with the panel view and starts loading the window record's start page. The
// view, its page, profile and channel are children of `window`. The channel answers nothing
// until it is given a dispatch.
PageView install_page_view(QWidget& window, const app_config::AppConfig& config);

}  // namespace tallyfern::shell
