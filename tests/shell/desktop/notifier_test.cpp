// The shell's notifier and opener against fake desktop services on the private session bus.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QStringList>
#include <QVariantMap>

#include "desktop_session.hpp"
#include "platform/notifier.hpp"
#include "platform/shell_opener.hpp"
#include "shell/desktop/fake_desktop_services.hpp"
#include "shell/notifier_dbus.hpp"
#include "shell/shell_opener_qt.hpp"
#include "support/fakes.hpp"
#include "support/temp_home.hpp"

namespace tallyfern::testing {
namespace {

class NotifierTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why_not;
        session_ = DesktopSession::get(&why_not);
        if (session_ == nullptr) {
            GTEST_SKIP() << why_not;
        }
    }
    // Shows the notification from a thread of the refresh engine, as pace alerts do, and lets
    // the event loop serve the fake server until it has been asked to show it.
    void show(platform::Notifier& notifier, const platform::Notification& notification,
              FakeNotificationServer& server) {
        const std::size_t before = server.calls(QStringLiteral("Notify")).size();
        auto prepared = notifier.prepare(notification);
        ASSERT_TRUE(prepared) << prepared.error();
        std::thread shower([&] { (*prepared)->show(); });
        shower.join();
        ASSERT_TRUE(session_->process_until(
            [&] { return server.calls(QStringLiteral("Notify")).size() > before; }));
    }

    DesktopSession* session_ = nullptr;
};

const platform::Notification kAlert{"Will Run Out",
                                    "Work <b>&</b> Co \u00b7 Session\nProjected to run out.",
                                    "Tallyfern", "dev.tallyfern.gaugeway"};

TEST_F(NotifierTest, NotifyCarriesTheEscapedBodyAndTheDefaultAction) {
    FakeNotificationServer server(
        {QStringLiteral("body"), QStringLiteral("body-markup"), QStringLiteral("actions")});
    ASSERT_TRUE(server.registered());
    int responses = 0;
    shell::DBusNotifier notifier([&] { ++responses; });
    show(notifier, kAlert, server);
    ASSERT_TRUE(session_->process_until([&] { return notifier.tracked() == 1; }));

    const auto calls = server.calls(QStringLiteral("Notify"));
    ASSERT_EQ(calls.size(), 1u);
    const QList<QVariant> args = calls[0].arguments();
    ASSERT_EQ(args.size(), 8);
    EXPECT_EQ(args[0].toString(), QStringLiteral("Tallyfern"));
    EXPECT_EQ(args[3].toString(), QStringLiteral("Will Run Out"));
    EXPECT_EQ(args[4].toString().toStdString(),
              "Work &lt;b&gt;&amp;&lt;/b&gt; Co \u00b7 Session\nProjected to run out.");
    const QStringList actions = args[5].toStringList();
    ASSERT_GE(actions.size(), 2);
    EXPECT_EQ(actions[0], QStringLiteral("default"));
    EXPECT_EQ(args[7].toInt(), -1);

    // Another id, or another action, is not ours to answer.
    server.emit_action(7, QStringLiteral("default"));
    server.emit_action(41, QStringLiteral("other"));
    server.emit_action(41, QStringLiteral("default"));
    ASSERT_TRUE(session_->process_until([&] { return responses > 0; }));
    session_->process_for(std::chrono::milliseconds(50));
    EXPECT_EQ(responses, 1);
}

TEST_F(NotifierTest, APlainTextServerGetsThePlainBody) {
    FakeNotificationServer server({QStringLiteral("body"), QStringLiteral("actions")});
    ASSERT_TRUE(server.registered());
    shell::DBusNotifier notifier(nullptr);
    show(notifier, kAlert, server);
    const auto calls = server.calls(QStringLiteral("Notify"));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].arguments().value(4).toString().toStdString(), kAlert.body);
}

TEST_F(NotifierTest, AClickBeforeTheNotifyReplyIsStillAnswered) {
    FakeNotificationServer server({QStringLiteral("body"), QStringLiteral("actions")});
    ASSERT_TRUE(server.registered());
    server.click_before_reply = true;
    int responses = 0;
    shell::DBusNotifier notifier([&] { ++responses; });
    show(notifier, kAlert, server);
    EXPECT_TRUE(session_->process_until([&] { return responses == 1; }));
    // Matched clicks are forgotten.
    EXPECT_TRUE(session_->process_until([&] { return notifier.tracked() == 0; }));
}

TEST_F(NotifierTest, IdsTheServerNeverClosesAreBoundedToTheNewest) {
    FakeNotificationServer server({QStringLiteral("body"), QStringLiteral("actions")});
    ASSERT_TRUE(server.registered());
    int responses = 0;
    shell::DBusNotifier notifier([&] { ++responses; });
    constexpr int kShown = 100;
    for (int i = 0; i < kShown; ++i) {
        show(notifier, kAlert, server);
    }
    const uint newest = 40 + kShown;
    ASSERT_TRUE(session_->process_until([&] { return notifier.tracked() == 32; }));
    // The oldest was let go; the newest still answers.
    server.emit_action(41, QStringLiteral("default"));
    server.emit_action(newest, QStringLiteral("default"));
    ASSERT_TRUE(session_->process_until([&] { return responses > 0; }));
    session_->process_for(std::chrono::milliseconds(50));
    EXPECT_EQ(responses, 1);
    EXPECT_LE(notifier.tracked(), 32u + 16u);
}

TEST_F(NotifierTest, WithoutABusNothingCanBePrepared) {
    shell::DBusNotifier notifier(nullptr, QDBusConnection(QStringLiteral("never-connected")));
    EXPECT_FALSE(notifier.prepare(kAlert));
}

TEST_F(NotifierTest, RevealGoesToTheFileManagerElseOpensTheFolder) {
    TempHome home;
    const std::filesystem::path file = home.write_file("logs/Tallyfern log.txt", "x");
    shell::QtShellOpener opener(nullptr);
    {
        FakeService manager(QStringLiteral("fake-file-manager"),
                            QStringLiteral("org.freedesktop.FileManager1"),
                            QStringLiteral("/org/freedesktop/FileManager1"));
        ASSERT_TRUE(manager.registered());
        std::expected<void, std::string> revealed;
        std::atomic<bool> done{false};
        std::thread caller([&] {
            revealed = opener.reveal_file(file);
            done = true;
        });
        ASSERT_TRUE(session_->process_until([&] { return done.load(); }));
        caller.join();
        EXPECT_TRUE(revealed);
        const auto calls = manager.calls(QStringLiteral("ShowItems"));
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(
            calls[0].arguments().value(0).toStringList(),
            QStringList{QStringLiteral("file://") + QString::fromStdString(home.path().string()) +
                        QStringLiteral("/logs/Tallyfern%20log.txt")});
    }
    // Without a file manager on the bus the folder is opened through the core's opener.
    const std::filesystem::path opened = home.path() / "opened";
    const std::filesystem::path launcher = home.write_file(
        "bin/xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + opened.string() + ".tmp'\nmv '" +
                            opened.string() + ".tmp' '" + opened.string() + "'\n");
    std::filesystem::permissions(launcher, std::filesystem::perms::owner_all);
    auto environment = std::make_shared<FakeEnvironment>();
    environment->set("PATH", (home.path() / "bin").string());
    const shell::QtShellOpener with_core(std::make_shared<platform::XdgShellOpener>(environment));
    EXPECT_TRUE(with_core.reveal_file(file));
    EXPECT_EQ(read_file(opened), (home.path() / "logs").string());
    // A handler that finds no file manager and gives up is a failure of the reveal.
    home.write_file("bin/xdg-open", "#!/bin/sh\necho \"xdg-open: no method available\"\nexit 3\n");
    std::filesystem::permissions(launcher, std::filesystem::perms::owner_all);
    EXPECT_FALSE(with_core.reveal_file(file));

    EXPECT_FALSE(opener.open_url("not a url"));
    EXPECT_FALSE(opener.reveal_file("relative/file"));
    // The core's opener answers for the notification settings.
    EXPECT_EQ(opener.open_notification_settings().error(),
              "Notification settings could not be opened on this system.");
}

}  // namespace
}  // namespace tallyfern::testing
