// The Qt tray in this process, on a private X server: with trayer as the tray host, or bare.
// One X server and one application serve each process; ctest runs every test in its own.

#include "shell/tray.hpp"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QMenu>
#include <QTextDocument>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "service/pacing_fixtures.hpp"
#include "shell/setup_host.hpp"
#include "shell/window/fake_window.hpp"
#include "support/child_process.hpp"
#include "tray_icon/tray_presentation.hpp"

// libdbus keeps the buffers of Qt's D-Bus thread, which looks for a StatusNotifier host, to the
// end of the process.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}

namespace tallyfern::shell {
namespace {

using namespace std::chrono_literals;
using tallyfern::testing::ChildProcess;
using tallyfern::testing::find_on_path;

// Runs the event loop until `done` holds; the deadline only guards against a hang.
bool process_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class Session {
  public:
    enum class Kind { WithTray, Bare };

    // The process's session, or null (with the reason) when it cannot run here.
    static Session* get(Kind kind, std::string& why) {
        std::unique_ptr<Session>& session = current();
        if (!session) {
            session = std::make_unique<Session>(kind);
        }
        if (!session->why_.empty()) {
            why = session->why_;
            return nullptr;
        }
        if (session->kind_ != kind) {
            why =
                "this process's X server has the other kind of tray host (ctest runs each test "
                "alone)";
            return nullptr;
        }
        return session.get();
    }

    // Ended after the last test, before the process's own exit.
    static std::unique_ptr<Session>& current() {
        static std::unique_ptr<Session> session;
        return session;
    }

    explicit Session(Kind kind) : kind_(kind) {
        const std::string xvfb = find_on_path("Xvfb");
        const std::string trayer = find_on_path("trayer");
        xdotool_ = find_on_path("xdotool");
        if (xvfb.empty() || (kind == Kind::WithTray && (trayer.empty() || xdotool_.empty()))) {
            why_ = "Xvfb, trayer and xdotool are needed (scripts/setup installs them)";
            return;
        }
        server_.emplace(std::vector<std::string>{xvfb, "-displayfd", "1", "-nolisten", "tcp",
                                                 "-screen", "0", "1280x1024x24"});
        display_ = ":" + server_->read_line();
        ::setenv("DISPLAY", display_.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::unsetenv("WAYLAND_DISPLAY");
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        // No OpenGL: Mesa's GLX setup keeps its buffers to the end of the process.
        ::setenv("QT_XCB_GL_INTEGRATION", "none", 1);
        if (kind == Kind::WithTray) {
            tray_host_.emplace(std::vector<std::string>{trayer, "--edge", "top", "--align", "right",
                                                        "--widthtype", "pixel", "--width", "96",
                                                        "--height", "32"});
        }
        application_ = std::make_unique<QApplication>(argc_, argv_);
        QApplication::setQuitOnLastWindowClosed(false);
        if (kind == Kind::WithTray &&
            !process_until([] { return QSystemTrayIcon::isSystemTrayAvailable(); })) {
            why_ = "trayer did not take the tray";
        }
    }

    ~Session() {
        application_.reset();
        if (tray_host_) {
            tray_host_->terminate();
        }
        if (server_) {
            server_->terminate();
        }
    }

    // xdotool with these arguments, on this session's display; its exit code.
    int xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), xdotool_);
        ChildProcess run(args, {"DISPLAY=" + display_});
        return run.wait();
    }

  private:
    Kind kind_;
    std::string why_;
    std::string display_;
    std::string xdotool_;
    std::optional<ChildProcess> server_;
    std::optional<ChildProcess> tray_host_;
    int argc_ = 1;
    char name_[16] = "test_tray";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> application_;
};

class SessionEnd final : public ::testing::Environment {
  public:
    void TearDown() override { Session::current().reset(); }
};
const auto* const kSessionEnd = ::testing::AddGlobalTestEnvironment(new SessionEnd);

// The application over a window "main" in memory, recording the exits asked for.
struct Recorder {
    testing::FakeWindow window;
    bool main_window = true;
    std::vector<int> exits;

    std::shared_ptr<WindowApp> app() {
        auto a = std::make_shared<WindowApp>();
        a->main = [this]() -> PanelWindow* { return main_window ? &window : nullptr; };
        a->exit = [this](int code) { exits.push_back(code); };
        return a;
    }
    int shows() const {
        return static_cast<int>(std::count(window.calls.begin(), window.calls.end(), "show"));
    }
    int hides() const {
        return static_cast<int>(std::count(window.calls.begin(), window.calls.end(), "hide"));
    }
};

// The menu of the tray that a setup host built.
QMenu* find_tray_menu() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* menu = qobject_cast<QMenu*>(widget); menu && menu->actions().size() == 5) {
            return menu;
        }
    }
    return nullptr;
}

class TrayShellTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        session_ = Session::get(Session::Kind::WithTray, why);
        if (session_ == nullptr) {
            GTEST_SKIP() << why;
        }
        const auto icon = load_default_window_icon();
        ASSERT_TRUE(icon.has_value()) << icon.error();
        QApplication::setWindowIcon(*icon);
    }

    QSystemTrayIcon* tray() { return host_.tray(app::kTrayIconId); }

    // The tray's icon once the tray host (96 pixels wide at the top right of the 1280 pixel
    // screen) has embedded it.
    std::optional<QRect> embedded() {
        if (!process_until([&] {
                const QRect at = tray()->geometry();
                return !at.isEmpty() && at.x() >= 1280 - 96;
            })) {
            return std::nullopt;
        }
        return tray()->geometry();
    }

    Session* session_ = nullptr;
    TrayHost host_;
};

TEST_F(TrayShellTest, MenuHoldsTheFourItemsInOrder) {
    Recorder recorder;
    const auto app = recorder.app();
    ASSERT_TRUE(build_tray(host_, app).has_value());
    ASSERT_NE(tray(), nullptr);
    EXPECT_EQ(host_.tray("other"), nullptr);
    EXPECT_TRUE(tray()->isVisible());
    EXPECT_FALSE(tray()->icon().isNull());
    EXPECT_EQ(tray()->toolTip(), Qt::convertFromPlainText("Tallyfern"));
    QMenu* menu = tray()->contextMenu();
    ASSERT_NE(menu, nullptr);
    const QList<QAction*> items = menu->actions();
    ASSERT_EQ(items.size(), 5);
    const std::pair<const char*, const char*> expected[] = {{"open", "Open Gaugeway"},
                                                            {"customize", "Customize\u2026"},
                                                            {"settings", "Settings\u2026"},
                                                            {"", ""},
                                                            {"quit", "Quit Gaugeway"}};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(items[i]->isSeparator(), i == 3);
        EXPECT_EQ(items[i]->data().toString().toStdString(), expected[i].first);
        EXPECT_EQ(items[i]->text().toStdString(), expected[i].second);
        EXPECT_TRUE(items[i]->isEnabled());
        EXPECT_TRUE(items[i]->shortcut().isEmpty());
    }
    // Each item reaches the menu handler with its id.
    for (int i : {0, 1, 2, 4}) {
        items[i]->trigger();
    }
    EXPECT_EQ(recorder.shows(), 3);
    EXPECT_EQ(recorder.window.events,
              (std::vector<std::pair<std::string, std::string>>{{"open-screen", "\"customize\""},
                                                                {"open-screen", "\"settings\""}}));
    EXPECT_EQ(recorder.exits, std::vector<int>{0});
    host_.remove(app::kTrayIconId);
    EXPECT_EQ(tray(), nullptr);
}

TEST_F(TrayShellTest, LeftClickTogglesAndRightClickOnlyOpensTheMenu) {
    Recorder recorder;
    const auto app = recorder.app();
    ASSERT_TRUE(build_tray(host_, app).has_value());
    const auto where = embedded();
    ASSERT_TRUE(where.has_value()) << "the tray host did not embed the icon";
    const QPoint centre = where->center();
    // The tray host may still resize the icon after embedding it: the rectangle to keep is the
    // one the icon has when the click arrives, read in the same dispatch as the tray's handler.
    std::optional<QRect> at_click;
    QObject::connect(tray(), &QSystemTrayIcon::activated, tray(), [&] {
        if (!at_click) {
            at_click = tray()->geometry();
        }
    });
    ASSERT_EQ(session_->xdotool({"mousemove", std::to_string(centre.x()),
                                 std::to_string(centre.y()), "click", "1"}),
              0);
    ASSERT_TRUE(process_until([&] { return recorder.shows() == 1; }));
    EXPECT_EQ(recorder.window.is_visible, true);
    // The positioner keeps the icon's rectangle (the screen's ratio is 1).
    EXPECT_EQ(app->panel->positioner->tray_rect(), at_click);
    EXPECT_FALSE(tray()->contextMenu()->isVisible());

    ASSERT_EQ(session_->xdotool({"click", "3"}), 0);
    ASSERT_TRUE(process_until([&] { return tray()->contextMenu()->isVisible(); }));
    EXPECT_EQ(recorder.shows(), 1);
    EXPECT_EQ(recorder.hides(), 0);
    tray()->contextMenu()->hide();

    // A second left click hides the panel again.
    ASSERT_EQ(session_->xdotool({"mousemove", std::to_string(centre.x()),
                                 std::to_string(centre.y()), "click", "1"}),
              0);
    ASSERT_TRUE(process_until([&] { return recorder.hides() == 1; }));
    EXPECT_EQ(recorder.window.is_visible, false);
}

TEST_F(TrayShellTest, OpenStandsDownAPendingDismissalAndShowsThePanel) {
    Recorder recorder;
    const auto app = recorder.app();
    ShellSetupHost setup(nullptr, nullptr, app);
    ASSERT_TRUE(setup.build_tray().has_value());
    ASSERT_TRUE(setup.has_tray());
    // A focus loss remembers the generation; its delayed hide stands down once it moved.
    const std::uint64_t pending = app->guard->current();
    QMenu* menu = find_tray_menu();
    ASSERT_NE(menu, nullptr);
    menu->actions()[0]->trigger();
    EXPECT_EQ(app->guard->current(), pending + 1);
    EXPECT_EQ(recorder.shows(), 1);
    EXPECT_EQ(recorder.window.is_visible, true);

    // Without window "main" the count still moves and nothing is shown.
    recorder.main_window = false;
    on_tray_menu_event(*app, "open");
    EXPECT_EQ(app->guard->current(), pending + 2);
    EXPECT_EQ(recorder.shows(), 1);
    setup.remove_tray_icon(app::kTrayIconId);
    EXPECT_FALSE(setup.has_tray());
}

TEST_F(TrayShellTest, QuitEndsWithCodeZero) {
    auto app = std::make_shared<WindowApp>();
    app->exit = [](int code) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [code] { QCoreApplication::exit(code); },
            Qt::QueuedConnection);
    };
    ShellSetupHost setup(nullptr, nullptr, app);
    ASSERT_TRUE(setup.build_tray().has_value());
    QMenu* menu = find_tray_menu();
    ASSERT_NE(menu, nullptr);
    QTimer::singleShot(0, menu->actions()[4], &QAction::trigger);
    EXPECT_EQ(QApplication::exec(), 0);

    // With or without window "main" the exit is 0; any other id does nothing.
    Recorder recorder;
    const auto fake = recorder.app();
    std::vector<std::string> calls_at_exit;
    fake->exit = [&](int code) {
        recorder.exits.push_back(code);
        calls_at_exit = recorder.window.calls;
    };
    recorder.window.is_resizable = true;
    on_tray_menu_event(*fake, "quit");
    // A manual resize is settled before the exit.
    EXPECT_EQ(calls_at_exit, (std::vector<std::string>{"set_resizable", "set_logical_size"}));
    EXPECT_FALSE(recorder.window.is_resizable);
    recorder.main_window = false;
    on_tray_menu_event(*fake, "quit");
    recorder.main_window = true;
    for (const char* id : {"Quit", "", "Open", "hide"}) {
        on_tray_menu_event(*fake, id);
    }
    EXPECT_EQ(recorder.exits, (std::vector<int>{0, 0}));
    EXPECT_EQ(recorder.shows(), 0);
    EXPECT_TRUE(recorder.window.events.empty());
}

TEST_F(TrayShellTest, PresenterPostsTooltipThenIconFromAnyThread) {
    Recorder recorder;
    ASSERT_TRUE(build_tray(host_, recorder.app()).has_value());
    auto registry = tallyfern::testing::registry_of({tallyfern::testing::provider(
        "claude", "Claude",
        {tallyfern::testing::metric("claude.weekly", "Weekly", QuotaSource{"weekly", true},
                                    "W")})});
    UsageState usage;
    ProviderSnapshot snapshot;
    snapshot.provider_id = "claude";
    QuotaWindow weekly;
    weekly.id = "weekly";
    weekly.label = "Weekly";
    weekly.used_percent = 58;
    snapshot.quotas = {weekly};
    usage.providers["claude"].snapshot = snapshot;
    AppSettings settings;
    settings.usage_display = UsageDisplay::Left;
    ProviderLayout layout;
    layout.id = "claude";
    layout.enabled = true;
    layout.metrics = {MetricLayout{"claude.weekly", true, MetricSection::AlwaysVisible, true}};
    settings.providers = {layout};
    // A name that looks like markup shows as typed.
    settings.provider_names["claude"] = "<b>Team</b>";

    const auto presenter = std::make_shared<TrayPresenter>(host_.link(), registry);
    std::thread worker([&] { presenter->update_tray_presentation(usage, settings); });
    worker.join();
    // Both changes wait in the queue, the tooltip first.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(tray()->toolTip(),
              Qt::convertFromPlainText("Tallyfern\n<b>Team</b> Weekly 42% left"));
    EXPECT_TRUE(tray()->toolTip().contains("&lt;b&gt;Team&lt;/b&gt;"));
    const QImage shown =
        tray()->icon().pixmap(32, 32).toImage().convertToFormat(QImage::Format_RGBA8888);
    const tray_icon::TrayIconImage drawn = tray_icon::render_tray_icon(0.42, 0.42);
    ASSERT_EQ(shown.width(), 32);
    ASSERT_EQ(shown.height(), 32);
    int differing = 0;
    for (int y = 0; y < 32; ++y) {
        const uchar* row = shown.constScanLine(y);
        for (int x = 0; x < 32; ++x) {
            const uchar* got = row + x * 4;
            const std::uint8_t* want = drawn.rgba.data() + (y * 32 + x) * 4;
            // Qt keeps pixmaps premultiplied: faint edges lose their colour's precision.
            bool same = std::abs(got[3] - want[3]) <= 1;
            for (int c = 0; c < 3 && want[3] >= 64; ++c) {
                same = same && std::abs(got[c] - want[c]) <= 3;
            }
            differing += same ? 0 : 1;
        }
    }
    EXPECT_EQ(differing, 0);

    // On the tray's own thread the update is made at once; without the tray nothing happens.
    settings.providers[0].enabled = false;
    presenter->update_tray_presentation(usage, settings);
    EXPECT_EQ(tray()->toolTip(), Qt::convertFromPlainText("Tallyfern"));
    host_.remove(app::kTrayIconId);
    presenter->update_tray_presentation(usage, settings);
    EXPECT_FALSE(host_.link()->has_tray());
}

TEST(TrayShellBare, BuildTrayFailsWithoutATrayHostOrAnIcon) {
    std::string why;
    if (Session::get(Session::Kind::Bare, why) == nullptr) {
        GTEST_SKIP() << why;
    }
    TrayHost host;
    Recorder recorder;
    QApplication::setWindowIcon(QIcon());
    EXPECT_EQ(build_tray(host, recorder.app()).error(),
              "Tallyfern application icon is unavailable");
    QApplication::setWindowIcon(*load_default_window_icon());
    EXPECT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    EXPECT_EQ(build_tray(host, recorder.app()).error(),
              "no system tray is available in this session");
    EXPECT_EQ(host.tray(app::kTrayIconId), nullptr);
}

TEST(TrayIconEvents, OnlyTheLeftClickTogglesAndThePositionerSkipsDoubleClicks) {
    Recorder recorder;
    const auto app = recorder.app();
    const QRect icon(1200, 0, 24, 24);
    const auto deliver = [&](QSystemTrayIcon::ActivationReason reason, QRect rect) {
        for (const TrayIconEvent& event : tray_icon_events(reason, rect, QPoint(5, 6))) {
            on_tray_icon_event(*app, event);
        }
    };
    deliver(QSystemTrayIcon::Context, icon);
    deliver(QSystemTrayIcon::MiddleClick, icon);
    EXPECT_TRUE(recorder.window.calls.empty());
    EXPECT_EQ(app->guard->current(), 0u);
    EXPECT_EQ(app->panel->positioner->tray_rect(), icon);
    // The double click itself toggles nothing and leaves the positioner alone.
    TrayIconEvent twice = tray_icon_events(QSystemTrayIcon::Trigger, QRect(1, 1, 2, 2), {})[0];
    twice.kind = TrayEventKind::DoubleClick;
    on_tray_icon_event(*app, twice);
    EXPECT_TRUE(recorder.window.calls.empty());
    EXPECT_EQ(app->panel->positioner->tray_rect(), icon);
    // Without the icon's rectangle the pointer stands in.
    deliver(QSystemTrayIcon::Trigger, QRect());
    EXPECT_EQ(recorder.shows(), 1);
    EXPECT_EQ(app->guard->current(), 1u);
    EXPECT_EQ(app->panel->positioner->tray_rect(), QRect(5, 6, 1, 1));
    EXPECT_TRUE(tray_icon_events(QSystemTrayIcon::Unknown, icon, QPoint()).empty());
    // A press is not a click.
    TrayIconEvent press = tray_icon_events(QSystemTrayIcon::Trigger, icon, {})[0];
    press.state = TrayButtonState::Down;
    on_tray_icon_event(*app, press);
    EXPECT_EQ(app->guard->current(), 1u);
    EXPECT_EQ(recorder.hides(), 0);
    // Qt's double click stands for its second press as well: one more toggle, the panel hides.
    const auto pair = tray_icon_events(QSystemTrayIcon::DoubleClick, icon, {});
    ASSERT_EQ(pair.size(), 2u);
    EXPECT_EQ(pair[0].kind, TrayEventKind::Click);
    EXPECT_EQ(pair[1].kind, TrayEventKind::DoubleClick);
    deliver(QSystemTrayIcon::DoubleClick, icon);
    EXPECT_EQ(recorder.hides(), 1);
    EXPECT_EQ(app->guard->current(), 2u);
    EXPECT_EQ(app->panel->positioner->tray_rect(), icon);
}

}  // namespace
}  // namespace tallyfern::shell
