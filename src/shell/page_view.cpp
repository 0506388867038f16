#include "shell/page_view.hpp"

#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include "log/log.hpp"
#include "shell/app_scheme.hpp"
#include "shell/page_interface.hpp"

namespace tallyfern::shell {
namespace {

QWebEngineScript document_script(const QString& name, const QString& source) {
    QWebEngineScript script;
    script.setName(name);
    script.setSourceCode(source);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    return script;
}

}  // namespace

bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool) {
    if (is_app_origin(url)) {
        return true;
    }
    log::log_warn("window", "refused navigation away from the program's page");
    return false;
}

// The page refuses new windows itself (web/src/host/new-windows.ts); one that still comes is
// left unadopted.
QWebEnginePage* AppPage::createWindow(WebWindowType) {
    log::log_warn("window", "refused a new window from the program's page");
    return nullptr;
}

void AppPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                       int line, const QString&) {
    // Page errors and policy reports; the page logs no data of its own.
    if (level == ErrorMessageLevel) {
        log::log_warn("window", "page error at line {}: {}", line, message.toStdString());
    }
}

PageView install_page_view(QWidget& window, const app_config::AppConfig& config) {
    // The view comes first among the window's children, so it and its page are destroyed before
    // the profile they use.
    auto* view = new QWebEngineView(&window);
    view->setContextMenuPolicy(Qt::NoContextMenu);
    view->setAcceptDrops(false);

    // No storage name: off the record, nothing of the page is kept on disk.
    auto* profile = new QWebEngineProfile(&window);
    profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    profile->installUrlSchemeHandler(kAppScheme, new AppSchemeHandler(profile));

    auto* page = new AppPage(profile, view);
    QWebEngineSettings* settings = page->settings();
    settings->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    // The page copies card pictures and the log path; writes need the window to be active.
    settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);

    auto* channel = new PageChannel(
        config, &window, [page] { return is_app_origin(page->url()); }, page);
    auto* web_channel = new QWebChannel(page);
    web_channel->registerObject(QStringLiteral("tallyfern"), channel);
    page->setWebChannel(web_channel, QWebEngineScript::MainWorld);

    const QString client = web_channel_client_source();
    if (client.isEmpty()) {
        log::log_error("window", "the QWebChannel client script is missing");
    }
    page->scripts().insert(document_script(QStringLiteral("qwebchannel"), client));

    view->setPage(page);

    if (window.layout() == nullptr) {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    window.layout()->addWidget(view);

    const auto* record = config.window(app_config::kMainWindowLabel);
    const QString start =
        QString::fromStdString(record != nullptr ? record->start_path : "index.html");
    view->load(app_url(start));
    return PageView{view, channel};
}

}  // namespace tallyfern::shell
