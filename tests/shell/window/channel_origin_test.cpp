// The page channel on a real webview: a page of another origin that reaches the channel
// through Qt's QWebChannel client gets a refusal for each call, and nothing is dispatched.
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QVariant>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWidget>

#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

#include "app_config/app_config.hpp"
#include "shell/app_scheme.hpp"
#include "shell/page_channel.hpp"
#include "shell/page_interface.hpp"
#include "shell/window/event_loop.hpp"

namespace tallyfern::shell {
namespace {

using window_testing::ensure_application;
using window_testing::until;

// The page's value of `expression`, once it is not undefined.
std::optional<QVariant> evaluate(QWebEnginePage& page, const QString& expression) {
    std::optional<QVariant> value;
    const bool answered = until([&] {
        bool done = false;
        page.runJavaScript(expression, [&](const QVariant& v) {
            if (v.isValid()) {
                value = v;
            }
            done = true;
        });
        until([&] { return done; });
        return value.has_value();
    });
    return answered ? value : std::nullopt;
}

TEST(ChannelOrigin, APageOfAnotherOriginIsAnsweredWithARefusal) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no display (run through the test launcher)";
    }
    ensure_application();
    auto config = app_config::app_config_create();
    ASSERT_TRUE(config.has_value());

    QWidget window;
    QWebEngineProfile profile;
    auto* page = new QWebEnginePage(&profile, &window);
    PageChannel channel(*config, &window, [page] { return is_app_origin(page->url()); });
    bool dispatched = false;
    channel.set_dispatch([&](std::string, std::string, std::shared_ptr<ChannelReply> reply) {
        dispatched = true;
        reply->resolve("{}");
    });
    QWebChannel web_channel;
    web_channel.registerObject(QStringLiteral("tallyfern"), &channel);
    page->setWebChannel(&web_channel, QWebEngineScript::MainWorld);
    QWebEngineScript client;
    client.setSourceCode(web_channel_client_source());
    client.setInjectionPoint(QWebEngineScript::DocumentCreation);
    client.setWorldId(QWebEngineScript::MainWorld);
    page->scripts().insert(client);

    bool loaded = false;
    QObject::connect(page, &QWebEnginePage::loadFinished, [&](bool ok) { loaded = ok; });
    page->setHtml(QStringLiteral("<title>elsewhere</title>"),
                  QUrl(QStringLiteral("http://127.0.0.1/")));
    ASSERT_TRUE(until([&] { return loaded; }));

    page->runJavaScript(QStringLiteral(R"js(
      window.answers = [];
      new QWebChannel(qt.webChannelTransport, (channel) => {
        const host = channel.objects.tallyfern;
        host.answered.connect((id, ok, text) => window.answers.push([id, ok, text].join(' ')));
        host.invoke('get_bootstrap_state', '{}', 41, () => {});
        host.operate('innerSize', '', 42, () => {});
      });
    )js"));
    const auto answers = evaluate(
        *page,
        QStringLiteral("window.answers.length === 2 ? window.answers.join('\\n') : undefined"));
    ASSERT_TRUE(answers.has_value()) << "the page got no answer";
    EXPECT_EQ(answers->toString().toStdString(),
              "41 false \"That command is not permitted for this page.\"\n"
              "42 false \"That window operation is not permitted for this page.\"");
    EXPECT_FALSE(dispatched);
}

}  // namespace
}  // namespace tallyfern::shell
