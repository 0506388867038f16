// Filling the settings state and the API-key answers sent to the web UI.

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "model/state_payloads.hpp"
#include "settings/settings_state.hpp"
#include "settings/settings_test_support.hpp"

namespace tallyfern::settings {
namespace {

using testing::TestDatabase;
using testing::TestRegistry;

class Integration final : public DesktopIntegration {
  public:
    bool tray_available() const override { return tray; }
    bool shortcut_registered(std::string_view shortcut) const override {
        return registered && shortcut == "Ctrl+Shift+U";
    }
    std::optional<bool> launch_at_login() const override { return launch; }

    bool tray = true;
    bool registered = true;
    std::optional<bool> launch = true;
};

TEST(SettingsState, RenamableIdsListIdentityProvidersFirstThenStoredAccounts) {
    TestRegistry providers;
    providers.codex->account = "acct-1";
    const auto registry = providers.build();
    TestDatabase db;
    ASSERT_EQ(db.put_account("claude", "id-2", "claude@0badc0de", "{}"), "");
    ASSERT_EQ(db.put_account("claude", "id-1", "claude", "{}"), "");
    ASSERT_EQ(db.put_account("codex", "id-3", "codex@1234abcd", "{}"), "");
    ASSERT_EQ(db.put_account("codex", "acct-1", "codex", "{}"), "");
    auto load = settings_load_at_startup(db.handle(), registry);
    ASSERT_TRUE(load.has_value());

    const SettingsState state = build_settings_state(*load->service, Integration{});
    // codex@1234abcd has a record but is no registered provider.
    EXPECT_EQ(state.renamable_provider_ids,
              (std::vector<std::string>{"codex", "claude", "claude@0badc0de"}));
}

TEST(SettingsState, IntegrationProblemsAndLaunchAtLogin) {
    const struct {
        const char* name;
        std::optional<std::string> shortcut;
        bool registered;
        std::optional<bool> launch;
        std::optional<std::string> error;
        bool launch_at_login;  // the stored value is false
    } cases[] = {
        {"all well", "Ctrl+Shift+U", true, true, std::nullopt, true},
        {"no shortcut saved", std::nullopt, false, false, std::nullopt, false},
        {"launch state unreadable", std::nullopt, true, std::nullopt,
         "Launch at login status could not be read.", false},
        {"shortcut not registered wins", "Ctrl+Shift+U", false, std::nullopt,
         "The saved global shortcut is currently unavailable.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestRegistry providers;
        const auto registry = providers.build();
        TestDatabase db;
        auto load = settings_load_at_startup(db.handle(), registry);
        ASSERT_TRUE(load.has_value());
        SettingsService& service = *load->service;
        AppSettings settings = service.current();
        settings.global_shortcut = c.shortcut;
        ASSERT_TRUE(service.save_checked(settings, 0, 0, false).has_value());

        Integration integration;
        integration.registered = c.registered;
        integration.launch = c.launch;
        integration.tray = false;
        const SettingsState state = build_settings_state(service, integration);
        EXPECT_EQ(state.integration_error, c.error);
        EXPECT_EQ(state.settings.launch_at_login, c.launch_at_login);
        EXPECT_FALSE(service.current().launch_at_login) << "the stored setting is not changed";
        EXPECT_EQ(state.notification_permission, "granted");
        EXPECT_FALSE(state.tray_available);
        EXPECT_EQ(state.platform_summary, std::nullopt);
        EXPECT_EQ(state.settings_revision, 1u);
    }
}

TEST(SettingsState, ApiKeyAnswers) {
    EXPECT_EQ(serialize_api_key_change(api_key_change_new("zai", ApiKeyStatus::Saved, true, false)),
              R"({"providerId":"zai","status":"saved"})");
    EXPECT_EQ(
        serialize_api_key_change(api_key_change_new("kimi", ApiKeyStatus::NotSet, false, true)),
        R"({"providerId":"kimi","status":"notSet","warning":"The API key was removed, but )"
        R"(Tallyfern could not finish updating provider status. Restart Tallyfern or try again."})");
    EXPECT_EQ(
        serialize_api_key_state(api_key_state_new("openrouter", ApiKeyStatus::OverrideActive)),
        R"({"providerId":"openrouter","status":"overrideActive"})");
}

}  // namespace
}  // namespace tallyfern::settings
