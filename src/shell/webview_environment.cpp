#include "shell/webview_environment.hpp"

#include <charconv>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include <QLoggingCategory>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QString>

#include "log/log.hpp"

namespace tallyfern::shell {
namespace {

bool is_debugging_switch(std::string_view arg) {
    return arg.starts_with("--remote-debugging") || arg.starts_with("-remote-debugging") ||
           arg.starts_with("--remote-allow-origins");
}

constexpr const char* kFlagsVariable = "QTWEBENGINE_CHROMIUM_FLAGS";
constexpr std::string_view kDarkModeSwitch = "--force-dark-mode";

// Rewrites the engine's flags variable without the switches `drop` matches, then with `added`.
template <class Drop>
void rewrite_engine_flags(Drop drop, std::string_view added = {}) {
    const char* flags = std::getenv(kFlagsVariable);
    if (flags == nullptr && added.empty()) {
        return;
    }
    std::istringstream words{std::string(flags != nullptr ? flags : "")};
    std::string kept;
    for (std::string word; words >> word;) {
        if (!drop(word)) {
            kept += (kept.empty() ? "" : " ") + word;
        }
    }
    if (!added.empty()) {
        kept += (kept.empty() ? "" : " ") + std::string(added);
    }
    ::setenv(kFlagsVariable, kept.c_str(), 1);
}

constexpr const char* kGlIntegrationVariable = "QT_XCB_GL_INTEGRATION";
bool gl_integration_set = false;
QtMessageHandler earlier_handler = nullptr;

// Drops the two warnings that only say there is no OpenGL: the platform's when the engine asks
// for a context, and the engine's when it starts without one.
void without_gl_warnings(QtMsgType type, const QMessageLogContext& context,
                         const QString& message) {
    if (type == QtWarningMsg &&
        (message.startsWith(QStringLiteral("QXcbIntegration: Cannot create platform OpenGL")) ||
         message.trimmed() == QStringLiteral("No suitable graphics backend found"))) {
        return;
    }
    earlier_handler(type, context, message);
}

}  // namespace

void begin_software_compositing_setup() {
    if (std::getenv("QT_QUICK_BACKEND") != nullptr ||
        std::getenv(kGlIntegrationVariable) != nullptr) {
        return;
    }
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    ::setenv(kGlIntegrationVariable, "none", 1);
    gl_integration_set = true;
    // Once per process: installed again, the filter would pass messages on to itself.
    static const bool filter_installed = [] {
        earlier_handler = qInstallMessageHandler(without_gl_warnings);
        return true;
    }();
    (void)filter_installed;
}

void end_software_compositing_setup() {
    if (gl_integration_set) {
        ::unsetenv(kGlIntegrationVariable);
        gl_integration_set = false;
    }
}

void set_webview_start_scheme(bool dark) {
    rewrite_engine_flags([](std::string_view word) { return word == kDarkModeSwitch; },
                         dark ? kDarkModeSwitch : std::string_view{});
}

void prepare_webview_environment(int& argc, char** argv) {
    ::unsetenv("QTWEBENGINE_REMOTE_DEBUGGING");

    rewrite_engine_flags(is_debugging_switch);

    int out = argc > 0 ? 1 : 0;
    for (int in = out; in < argc; ++in) {
        if (!is_debugging_switch(argv[in])) {
            argv[out++] = argv[in];
        }
    }
    if (out < argc) {
        argv[out] = nullptr;
    }
    argc = out;

    const char* port_text = std::getenv("TALLYFERN_DEVTOOLS_PORT");
    if (port_text == nullptr || *port_text == '\0') {
        return;
    }
    const std::string_view text(port_text);
    unsigned port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error != std::errc{} || end != text.data() + text.size() || port == 0 || port > 65535) {
        log::log_warn("window", "TALLYFERN_DEVTOOLS_PORT is not a port number; DevTools stay off");
        return;
    }
    const std::string address = "127.0.0.1:" + std::to_string(port);
    ::setenv("QTWEBENGINE_REMOTE_DEBUGGING", address.c_str(), 1);
    log::log_info("window", "DevTools listen on {}", address);
}

bool webview_devtools_open() {
    const char* address = std::getenv("QTWEBENGINE_REMOTE_DEBUGGING");
    return address != nullptr && *address != '\0';
}

void set_webview_start_report(bool report) {
    QLoggingCategory::setFilterRules(report ? QString()
                                            : QStringLiteral("qt.webenginecontext.info=false"));
}

}  // namespace tallyfern::shell
