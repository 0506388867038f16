// The system theme from a fake appearance portal on the test's private session bus: read at the
// start, followed on change, and the surface colour of window and webview under the "system"
// preference.
#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QPalette>
#include <QThread>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "model/app_settings.hpp"
#include "settings/settings_service.hpp"
#include "shell/panel_window_qt.hpp"
#include "shell/webview_environment.hpp"
#include "shell/window/event_loop.hpp"
#include "shell/window_events.hpp"
#include "shell/window_presentation.hpp"

namespace tallyfern::shell {
namespace {

using window_testing::ensure_application;
using window_testing::until;

constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.Settings";

// Answers Read("org.freedesktop.appearance", "color-scheme") with its scheme, double-wrapped in
// variants as the portal does.
class FakePortal final : public QDBusVirtualObject {
  public:
    std::atomic<uint> scheme{0};

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != QLatin1String(kInterface) ||
            message.member() != QLatin1String("Read")) {
            return false;
        }
        const QVariant inner =
            QVariant::fromValue(QDBusVariant(QVariant::fromValue(scheme.load())));
        connection.send(message.createReply(QVariant::fromValue(QDBusVariant(inner))));
        return true;
    }
};

Rgba background_of(const QWidget& widget) {
    const QColor c = widget.palette().color(QPalette::Window);
    return Rgba{static_cast<std::uint8_t>(c.red()), static_cast<std::uint8_t>(c.green()),
                static_cast<std::uint8_t>(c.blue()), static_cast<std::uint8_t>(c.alpha())};
}

// Window "main" with a real webview, its events following the theme watcher as the program
// wires them.
struct ThemedWindow {
    QWidget widget;
    QWebEngineView* view = new QWebEngineView(&widget);
    std::shared_ptr<QtPanelWindow> window = std::make_shared<QtPanelWindow>(&widget);
    std::shared_ptr<WindowApp> app = std::make_shared<WindowApp>();
    std::unique_ptr<MainWindowEvents> events;

    explicit ThemedWindow(SystemTheme& theme) {
        window->page().attach(view, nullptr);
        window->set_theme_source([&theme] { return theme.dark(); });
        app->main = [held = window]() -> PanelWindow* { return held.get(); };
        prefer(ThemePreference::System);
        events = std::make_unique<MainWindowEvents>(window, app);
        QObject::connect(
            &theme, &SystemTheme::changed, events.get(),
            [events = events.get()](bool dark) { events->system_theme_changed(dark); });
    }
    void prefer(ThemePreference theme) {
        AppSettings record;
        record.theme = theme;
        app->settings = std::make_shared<settings::SettingsService>(nullptr, nullptr, record);
    }
    Rgba page_background() const {
        const QColor c = view->page()->backgroundColor();
        return Rgba{static_cast<std::uint8_t>(c.red()), static_cast<std::uint8_t>(c.green()),
                    static_cast<std::uint8_t>(c.blue()), static_cast<std::uint8_t>(c.alpha())};
    }
};

TEST(SystemTheme, FollowsTheFakePortalOnWindowAndWebview) {
    if (std::getenv("DISPLAY") == nullptr || std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
        GTEST_SKIP() << "no display or session bus (run through the test launcher)";
    }
    ensure_application();

    // The portal on a connection of its own, answering from its own thread.
    QThread portal_thread;
    portal_thread.start();
    auto fake = std::make_unique<FakePortal>();
    fake->scheme = 1;
    fake->moveToThread(&portal_thread);
    QDBusConnection portal =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-portal"));
    ASSERT_TRUE(portal.isConnected());
    ASSERT_TRUE(portal.registerVirtualObject(kPath, fake.get()));
    ASSERT_TRUE(portal.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    const auto change_to = [&portal](const char* key, uint scheme) {
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, "SettingChanged");
        signal << QStringLiteral("org.freedesktop.appearance") << QString::fromLatin1(key)
               << QVariant::fromValue(QDBusVariant(QVariant::fromValue(scheme)));
        return portal.send(signal);
    };

    SystemTheme theme;
    EXPECT_EQ(theme.dark(), true);
    ThemedWindow main(theme);
    const Rgba dark{29, 29, 31, 255};
    const Rgba light{255, 255, 255, 255};
    ASSERT_TRUE(apply_panel_surface_theme(*main.window, ThemePreference::System));
    EXPECT_EQ(background_of(main.widget), dark);
    EXPECT_EQ(main.page_background(), dark);

    // The desktop turns light (2): window and webview follow.
    ASSERT_TRUE(change_to("color-scheme", 2));
    EXPECT_TRUE(until([&] { return background_of(main.widget) == light; }));
    EXPECT_EQ(main.page_background(), light);
    EXPECT_EQ(theme.dark(), false);

    // Another appearance key is not the scheme; under a fixed preference a change recolours
    // nothing.
    ASSERT_TRUE(change_to("accent-color", 1));
    main.prefer(ThemePreference::Light);
    ASSERT_TRUE(change_to("color-scheme", 1));
    EXPECT_TRUE(until([&theme] { return theme.dark() == true; }));
    EXPECT_EQ(background_of(main.widget), light);
    EXPECT_EQ(main.page_background(), light);

    portal.unregisterObject(kPath);
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
    portal_thread.quit();
    portal_thread.wait();
}

TEST(SystemTheme, NoPortalReadsAsLight) {
    if (std::getenv("DISPLAY") == nullptr || std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
        GTEST_SKIP() << "no display or session bus (run through the test launcher)";
    }
    ensure_application();

    SystemTheme theme;
    EXPECT_EQ(theme.dark(), std::nullopt);
    QWidget widget;
    QtPanelWindow window(&widget);
    window.set_theme_source([&theme] { return theme.dark(); });
    (void)apply_panel_surface_theme(window, ThemePreference::System);
    EXPECT_EQ(background_of(widget), (Rgba{255, 255, 255, 255}));
}

// The engine takes the page's start scheme from the switch set before its first webview.
TEST(SystemTheme, TheFirstWebviewStartsInTheDesktopScheme) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no display (run through the test launcher)";
    }
    ensure_application();
    set_webview_start_scheme(true);
    QWebEngineView view;
    bool loaded = false;
    QObject::connect(&view, &QWebEngineView::loadFinished, [&loaded](bool) { loaded = true; });
    view.setHtml(QStringLiteral("<html><body></body></html>"));
    ASSERT_TRUE(until([&loaded] { return loaded; }));
    std::optional<QString> schemes;
    view.page()->runJavaScript(
        QStringLiteral("[matchMedia('(prefers-color-scheme: dark)').matches,"
                       " matchMedia('(prefers-color-scheme: light)').matches].join(' ')"),
        [&schemes](const QVariant& result) { schemes = result.toString(); });
    ASSERT_TRUE(until([&schemes] { return schemes.has_value(); }));
    EXPECT_EQ(*schemes, QStringLiteral("true false"));
}

}  // namespace
}  // namespace tallyfern::shell
