// Window "main" with a real webview: the page made only when first needed, taking the colour set
// before it; the hidden page's rest (frozen, then discarded) and its return, its document loaded
// again, when the window shows; an event sent before the page listens waits until it does.

// Ahead of Qt's headers, whose `slots` keyword would reach the core's headers it includes.
#include "shell/page_channel.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_config/app_config.hpp"
#include "shell/panel_window_qt.hpp"
#include "shell/window/event_loop.hpp"

namespace tallyfern::shell {
namespace {

using window_testing::ensure_application;
using window_testing::until;

using namespace std::chrono_literals;
using State = QWebEnginePage::LifecycleState;

// A hidden window "main" whose page is made on demand, as the program makes it.
struct LazyWindow {
    const app_config::AppConfig config = *app_config::app_config_create();
    QWidget widget;
    std::shared_ptr<QtPanelWindow> window = std::make_shared<QtPanelWindow>(&widget);
    QWebEngineView* view = nullptr;
    PageChannel* channel = nullptr;
    int loads = 0;
    std::vector<std::string> raised;

    LazyWindow() {
        widget.resize(320, 400);
        window->page().set_factory([this] {
            view = new QWebEngineView(&widget);
            channel = new PageChannel(
                config, &widget, [] { return true; }, &widget);
            QObject::connect(view->page(), &QWebEnginePage::loadFinished, &widget,
                             [this](bool ok) { loads += ok ? 1 : 0; });
            QObject::connect(channel, &PageChannel::eventRaised, &widget,
                             [this](const QString& name, const QString&) {
                                 raised.push_back(name.toStdString());
                             });
            view->setHtml(QStringLiteral("<p>panel</p>"));
            window->page().attach(view, channel);
        });
    }
    State state() const { return view->page()->lifecycleState(); }
    // The page's request to listen to an event, as its bridge makes it.
    void listen(const char* event) {
        channel->operate(QStringLiteral("listen"), QString::fromUtf8(event), ++calls);
    }
    double calls = 0;
};

TEST(PageRest, APageMadeLaterTakesTheColourSetBeforeIt) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no display (run through the test launcher)";
    }
    ensure_application();
    LazyWindow w;
    ASSERT_TRUE(w.window->set_webview_background(Rgba{29, 29, 31, 255}));
    EXPECT_FALSE(w.window->page().exists());

    // The first show makes the page.
    ASSERT_TRUE(w.window->show());
    ASSERT_TRUE(w.window->page().exists());
    EXPECT_EQ(w.view->page()->backgroundColor(), QColor(29, 29, 31));
    ASSERT_TRUE(until([&] { return w.loads == 1; }));
}

TEST(PageRest, AHiddenPageIsFrozenThenDiscardedAndLoadsAgainWhenShown) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no display (run through the test launcher)";
    }
    ensure_application();
    LazyWindow w;
    w.window->page().set_rest(PageHost::Rest{50ms, 200ms});
    // Asked to rest before the page exists: the page rests once made.
    ASSERT_TRUE(w.window->schedule_memory_target(MemoryTarget::Low));
    QCoreApplication::processEvents();
    w.window->page().create();
    ASSERT_TRUE(until([&] { return w.loads == 1; }));
    w.listen("open-screen");

    ASSERT_TRUE(until([&] { return w.state() == State::Frozen; }));
    ASSERT_TRUE(until([&] { return w.state() == State::Discarded; }));
    EXPECT_EQ(w.loads, 1);

    // Shown again, as the tray's "Settings…" does: active, with its document loaded anew, and
    // the screen to open waits for the new document.
    ASSERT_TRUE(w.window->schedule_memory_target(MemoryTarget::Normal));
    ASSERT_TRUE(w.window->show());
    ASSERT_TRUE(w.window->emit_event("open-screen", "\"settings\""));
    ASSERT_TRUE(until([&] { return w.state() == State::Active && w.loads == 2; }));
    EXPECT_TRUE(w.widget.isVisible());
    EXPECT_TRUE(w.raised.empty());
    w.listen("open-screen");
    ASSERT_TRUE(until([&] { return w.raised.size() == 1; }));

    // Hidden again, it rests again; a page kept running (no rest) stays active.
    w.window->hide();
    ASSERT_TRUE(w.window->schedule_memory_target(MemoryTarget::Low));
    ASSERT_TRUE(until([&] { return w.state() == State::Frozen; }));
    ASSERT_TRUE(w.window->schedule_memory_target(MemoryTarget::Normal));
    ASSERT_TRUE(until([&] { return w.state() == State::Active; }));
    EXPECT_EQ(w.loads, 2) << "a frozen page goes on without loading again";
}

TEST(PageRest, AnEventWaitsUntilTheCurrentDocumentListens) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no display (run through the test launcher)";
    }
    ensure_application();
    LazyWindow w;
    // Sent before the page exists, as the tray's "Settings…" does on a first open.
    ASSERT_TRUE(w.window->emit_event("open-screen", "\"settings\""));
    ASSERT_TRUE(w.window->show());
    ASSERT_TRUE(until([&] { return w.loads == 1; }));
    EXPECT_TRUE(w.raised.empty());

    // The page asks to listen: the held event follows the answer.
    w.listen("open-screen");
    ASSERT_TRUE(until([&] { return w.raised.size() == 1; }));
    EXPECT_EQ(w.raised[0], "open-screen");
    // Now listened to, an event goes at once.
    ASSERT_TRUE(w.window->emit_event("open-screen", "\"customize\""));
    EXPECT_EQ(w.raised.size(), 2U);

    // A new document listens afresh.
    w.view->setHtml(QStringLiteral("<p>again</p>"));
    ASSERT_TRUE(until([&] { return w.loads == 2; }));
    ASSERT_TRUE(w.window->emit_event("open-screen", "\"settings\""));
    ASSERT_TRUE(w.window->emit_event("main-window-hidden", "null"));
    EXPECT_EQ(w.raised.size(), 2U);
    w.listen("main-window-hidden");
    ASSERT_TRUE(until([&] { return w.raised.size() == 3; }));
    EXPECT_EQ(w.raised[2], "main-window-hidden");
    w.listen("open-screen");
    ASSERT_TRUE(until([&] { return w.raised.size() == 4; }));
    EXPECT_EQ(w.raised[3], "open-screen");
}

}  // namespace
}  // namespace tallyfern::shell
