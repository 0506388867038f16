#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_fixture.hpp"

namespace tallyfern::testing {
namespace {

using nlohmann::json;

class StateCommandsTest : public CommandFixture {
  protected:
    void SetUp() override {
        provider("b");
        provider("a");
        start();
    }
    void save_shortcut(std::optional<std::string> shortcut) {
        AppSettings s = settings_->current();
        s.global_shortcut = std::move(shortcut);
        ASSERT_TRUE(settings_->save_checked(s, settings_->settings_revision(),
                                            settings_->account_revision(), false));
    }
};

TEST_F(StateCommandsTest, BootstrapHoldsUsageSettingsAndCatalogInOrder) {
    ASSERT_TRUE(settings_->current().launch_at_login == false);
    integration_->launch = true;
    const Answer answer = call("get_bootstrap_state");
    ASSERT_TRUE(answer.resolved);
    EXPECT_TRUE(answer.json.starts_with(R"({"usage":{"providers":{"a":)")) << answer.json;
    EXPECT_LT(answer.json.find(R"(,"settings":{"settings":)"), answer.json.find(R"(,"catalog":)"));

    const json state = answer.value();
    EXPECT_EQ(state["usage"]["lastFullRefreshAt"], nullptr);
    EXPECT_EQ(state["catalog"]["providers"][0]["id"], "b");
    EXPECT_EQ(state["catalog"]["providers"][1]["id"], "a");
    EXPECT_EQ(state["catalog"]["apiKeyProviderIds"], json::array());
    const json& settings = state["settings"];
    // The system's launch-at-login state wins over the stored setting.
    EXPECT_EQ(settings["settings"]["launchAtLogin"], true);
    EXPECT_EQ(settings["settingsRevision"], settings_->settings_revision());
    EXPECT_EQ(settings["notificationPermission"], "granted");
    EXPECT_EQ(settings["integrationError"], nullptr);
    EXPECT_EQ(settings["trayAvailable"], true);
    EXPECT_EQ(settings["platformSummary"], nullptr);

    EXPECT_EQ(call("get_app_settings").json,
              serialize_settings_state(settings::build_settings_state(*settings_, *integration_)));
}

TEST_F(StateCommandsTest, IntegrationProblemsShowInTheSettingsState) {
    struct Case {
        std::optional<std::string> shortcut;
        std::optional<bool> launch;
        json error;
        bool launch_at_login;
    };
    const std::vector<Case> cases = {
        {std::nullopt, false, nullptr, false},
        {std::nullopt, std::nullopt, "Launch at login status could not be read.", false},
        {"Ctrl+Shift+U", std::nullopt, "The saved global shortcut is currently unavailable.",
         false},
        {"Ctrl+Shift+U", true, "The saved global shortcut is currently unavailable.", true},
    };
    for (const auto& c : cases) {
        save_shortcut(c.shortcut);
        integration_->launch = c.launch;
        for (const char* name : {"get_bootstrap_state", "get_app_settings"}) {
            json state = call(name).value();
            if (state.contains("usage")) {
                state = state["settings"];
            }
            EXPECT_EQ(state["integrationError"], c.error) << name;
            EXPECT_EQ(state["settings"]["launchAtLogin"], c.launch_at_login) << name;
        }
    }
}

TEST_F(StateCommandsTest, NotificationPermissionSkipsTheIntegrationChecks) {
    save_shortcut("Ctrl+Shift+U");
    integration_->launch = true;
    integration_->tray = false;
    EXPECT_EQ(call("get_app_settings").value()["integrationError"],
              "The saved global shortcut is currently unavailable.");

    const json state = call("request_notification_permission").value();
    EXPECT_EQ(state["integrationError"], nullptr);
    EXPECT_EQ(state["notificationPermission"], "granted");
    EXPECT_EQ(state["trayAvailable"], false);
    EXPECT_EQ(state["settings"]["launchAtLogin"], false);  // the stored value
    EXPECT_EQ(state["settings"]["globalShortcut"], "Ctrl+Shift+U");
    EXPECT_EQ(log_count("[INFO] [notifications] notification permission requested"), 1);
}

TEST_F(StateCommandsTest, AMissingServiceIsReportedNotCrashedOn) {
    auto c = context();
    c.settings = nullptr;
    const Answer answer =
        call(c, "get_app_settings", commands::CommandPayload::json(json::object()));
    EXPECT_FALSE(answer.resolved);
    EXPECT_EQ(answer.sentence(),
              "command get_app_settings cannot run: `settings` is not available");
}

}  // namespace
}  // namespace tallyfern::testing
