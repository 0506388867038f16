#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fake_servers/fake_server.hpp"
#include "log/log.hpp"
#include "support/temp_home.hpp"
#include "updates/check.hpp"

namespace tallyfern::updates {
namespace {

using testing::FakeServer;
using testing::Reply;

constexpr std::string_view kPath = "/releases/latest/download/latest.json";

class CheckTest : public ::testing::Test {
  protected:
    void SetUp() override {
        log::log_install_for_testing(home.path() / "test.log", log::Level::Info);
    }
    void TearDown() override { log::log_install_for_testing({}, log::Level::Info); }

    std::string log_text() const {
        std::ifstream in(home.path() / "test.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    UpdaterConfig config() const {
        UpdaterConfig c;
        c.endpoints = {server.url(kPath)};
        c.public_key = "a2V5";
        c.current_version = "0.6.2";
        c.release_url = "https://example.test/releases/latest";
        return c;
    }
    net::HttpClientOptions options() const {
        auto o = feed_client_options();
        o.ca_file = server.ca_file();
        return o;
    }
    void answer(int status, std::string body) {
        Reply reply;
        reply.status = status;
        reply.body = std::move(body);
        server.reply("GET", std::string(kPath), std::move(reply));
    }

    testing::TempHome home;
    testing::NoProxyEnvironment no_proxy_;
    FakeServer server;
    std::shared_ptr<UpdateCoordinator> coordinator = UpdateCoordinator::create();
};

TEST_F(CheckTest, ReportsTheOfferedVersionAgainstTheRunningOne) {
    struct Case {
        const char* manifest;
        const char* json;
    };
    const Case cases[] = {
        {R"({"version":"0.6.2","url":"u","signature":"s"})",
         R"({"available":false,"currentVersion":"0.6.2","version":null,"body":null,)"
         R"("installable":false,"releaseUrl":"https://example.test/releases/latest"})"},
        {R"({"version":"0.6.3","notes":"Notes","url":"u","signature":"s"})",
         R"({"available":true,"currentVersion":"0.6.2","version":"0.6.3","body":"Notes",)"
         R"("installable":false,"releaseUrl":"https://example.test/releases/latest"})"},
        {R"({"version":"0.6.2-rc.1"})",
         R"({"available":false,"currentVersion":"0.6.2","version":null,"body":null,)"
         R"("installable":false,"releaseUrl":"https://example.test/releases/latest"})"},
        {R"({"version":"0.7.0-beta.1","url":"u","signature":"s"})",
         R"({"available":true,"currentVersion":"0.6.2","version":"0.7.0-beta.1","body":null,)"
         R"("installable":false,"releaseUrl":"https://example.test/releases/latest"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.manifest);
        answer(200, c.manifest);
        const auto result = check_for_updates(coordinator, config(), options());
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ(serialize_update_check_result(*result), c.json);
        EXPECT_FALSE(coordinator->busy());
    }
    answer(204, "");
    const auto none = check_for_updates(coordinator, config(), options());
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->available);
    const auto text = log_text();
    EXPECT_NE(text.find("update check started"), std::string::npos);
    EXPECT_NE(text.find("update check finished (update available)"), std::string::npos);
    EXPECT_NE(text.find("update check finished (up to date)"), std::string::npos);
}

TEST_F(CheckTest, RefusesWhileBusyAndWithoutEndpointsReturningThePermit) {
    {
        auto held = UpdateCoordinator::try_acquire(coordinator);
        ASSERT_TRUE(held);
        const auto busy = check_for_updates(coordinator, config(), options());
        ASSERT_FALSE(busy);
        EXPECT_EQ(busy.error().code, "busy");
        EXPECT_TRUE(busy.error().retryable);
    }
    EXPECT_TRUE(server.requests().empty());
    const auto none = check_for_updates(
        coordinator, std::unexpected(std::string("no updater endpoint is configured")), options());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().code, "not_configured");
    EXPECT_FALSE(none.error().retryable);
    EXPECT_FALSE(coordinator->busy());

    answer(429, "");
    const auto limited = check_for_updates(coordinator, config(), options());
    ASSERT_FALSE(limited);
    EXPECT_EQ(limited.error().code, "update_failed");
    EXPECT_EQ(limited.error().message, "Tallyfern could not check for updates.");
    EXPECT_FALSE(coordinator->busy());
    EXPECT_NE(log_text().find("update check failed: Could not fetch a valid release JSON from the "
                              "remote"),
              std::string::npos);

    answer(200,
           R"({"version":"0.9.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})");
    const auto no_platform = check_for_updates(coordinator, config(), options());
    ASSERT_FALSE(no_platform);
    EXPECT_EQ(no_platform.error().code, "update_failed");
}

// A build without a feed or without a key has no updater: the check says so and asks nothing.
TEST_F(CheckTest, WithoutAFeedOrAKeyNothingIsAsked) {
    app_config::AppConfig app;
    app.version = "0.6.2";
    struct Case {
        const char* name;
        nlohmann::json endpoints;
        std::string key;
    };
    const Case cases[] = {
        {"no feed", nlohmann::json::array(), "a2V5"},
        {"no key", nlohmann::json::array({server.url(kPath)}), ""},
        {"neither", nlohmann::json::array(), ""},
    };
    for (const Case& c : cases) {
        app.plugins["updater"] = {{"endpoints", c.endpoints}, {"pubkey", c.key}};
        EXPECT_FALSE(updater_config_from(app)) << c.name;
        const auto checked = check_for_updates(coordinator, updater_config_from(app), options());
        ASSERT_FALSE(checked) << c.name;
        EXPECT_EQ(checked.error().code, "not_configured") << c.name;
        EXPECT_EQ(checked.error().message, "Automatic updates are not configured in this build.");
    }
    auto keyless = config();
    keyless.public_key.clear();
    const auto checked = check_for_updates(coordinator, keyless, options());
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().code, "not_configured");
    EXPECT_TRUE(server.requests().empty());

    // The build's own settings: without both, the updater is not configured.
    const auto built = app_config::app_config_create();
    ASSERT_TRUE(built) << built.error();
    const auto& updater = built->plugins.at("updater");
    if (updater.at("endpoints").empty() || updater.at("pubkey").get<std::string>().empty()) {
        EXPECT_FALSE(updater_config_from(*built));
    }
}

TEST(UpdaterConfigFrom, ReadsTheUpdaterOfTheApplicationConfiguration) {
    app_config::AppConfig app;
    app.version = "0.6.2";
    EXPECT_FALSE(updater_config_from(app));
    app.plugins["updater"] = {{"endpoints", {"https://h/o/r/releases/latest/download/latest.json"}},
                              {"pubkey", "a2V5"}};
    const auto config = updater_config_from(app);
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->current_version, "0.6.2");
    EXPECT_EQ(config->public_key, "a2V5");
    EXPECT_EQ(config->release_url, "https://h/o/r/releases/latest");
    EXPECT_EQ(config->bundle_type, "unknown");
}

}  // namespace
}  // namespace tallyfern::updates
