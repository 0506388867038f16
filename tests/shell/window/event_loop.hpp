#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdlib>

#include "shell/webview_environment.hpp"

namespace tallyfern::shell::window_testing {

// The test program's one QApplication, made on first use with the webview's sandbox off, shared
// GL contexts and software compositing, as the program makes it.
inline void ensure_application() {
    if (QCoreApplication::instance() == nullptr) {
        ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        begin_software_compositing_setup();
        static int argc = 1;
        static char name[] = "test_window";
        static char* argv[] = {name, nullptr};
        static QApplication* application = new QApplication(argc, argv);
        (void)application;
        end_software_compositing_setup();
    }
}

// Runs the event loop until the condition holds; the limit only guards against a hang.
template <class F>
bool until(F check) {
    QElapsedTimer clock;
    clock.start();
    while (!check()) {
        if (clock.elapsed() > 30000) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

}  // namespace tallyfern::shell::window_testing
