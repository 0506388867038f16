// The system theme from a fake appearance portal on the test's private session bus: read at the
// start, and the surface colour of the "system" preference.
#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QPalette>
#include <QThread>
#include <QWidget>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "shell/panel_window.hpp"
#include "shell/window_events.hpp"
#include "shell/window_presentation.hpp"

namespace tallyfern::shell {
namespace {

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

void ensure_application() {
    if (QCoreApplication::instance() == nullptr) {
        static int argc = 1;
        static char name[] = "test_window";
        static char* argv[] = {name, nullptr};
        static QApplication* application = new QApplication(argc, argv);
        (void)application;
    }
}

template <class F>
bool until(F check) {
    QElapsedTimer clock;
    clock.start();
    while (!check()) {
        if (clock.elapsed() > 20000) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

Rgba background_of(const QWidget& widget) {
    const QColor c = widget.palette().color(QPalette::Window);
    return Rgba{static_cast<std::uint8_t>(c.red()), static_cast<std::uint8_t>(c.green()),
                static_cast<std::uint8_t>(c.blue()), static_cast<std::uint8_t>(c.alpha())};
}

TEST(SystemTheme, FollowsTheFakePortal) {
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

    SystemTheme theme;
    EXPECT_EQ(theme.dark(), true);

    QWidget widget;
    QtPanelWindow window(&widget);
    window.set_theme_source([&theme] { return theme.dark(); });
    // The window has no webview here: the window's colour is set, then the webview's fails.
    auto applied = apply_panel_surface_theme(window, ThemePreference::System);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error(), "Tallyfern webview is unavailable.");
    EXPECT_EQ(background_of(widget), (Rgba{29, 29, 31, 255}));

    // A light theme recolours the window (its webview is absent here, so that step fails).
    EXPECT_FALSE(apply_surface_colour(window, false).has_value());
    EXPECT_EQ(background_of(widget), (Rgba{255, 255, 255, 255}));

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

}  // namespace
}  // namespace tallyfern::shell
