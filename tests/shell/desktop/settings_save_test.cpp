// A settings save through the command surface, with the real desktop integration as its desktop
// controls: launch at login turns the XDG autostart entry of a temporary home on and off.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "app/desktop_integration.hpp"
#include "commands/command_fixture.hpp"
#include "model/app_settings.hpp"
#include "platform/launch_at_login.hpp"

namespace tallyfern::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class DesktopSettingsSaveTest : public CommandFixture {
  protected:
    fs::path entry() const {
        return home_.config_home() / "autostart" / "dev.tallyfern.gaugeway.desktop";
    }

    // The fixture's context with the real integration for both the facts and the controls.
    commands::CommandContext desktop_context() {
        app::DesktopServices services;
        services.launch_at_login = std::make_shared<platform::XdgAutostart>(
            home_.config_home() / "autostart", "dev.tallyfern.gaugeway", "Gaugeway",
            home_.path() / "bin" / "gaugeway");
        integration_ = app::detect_desktop_integration(std::move(services));
        commands::CommandContext c = context();
        c.integration = integration_;
        c.desktop = integration_;
        return c;
    }

    Answer save(const commands::CommandContext& c, const AppSettings& s) {
        return call(c, "save_app_settings",
                    commands::CommandPayload::json(
                        json{{"settings", json::parse(serialize_app_settings(s))},
                             {"expectedSettingsRevision", settings_->settings_revision()},
                             {"expectedAccountRevision", settings_->account_revision()}}));
    }

    app::DesktopIntegrationHandle integration_;
};

TEST_F(DesktopSettingsSaveTest, LaunchAtLoginFollowsTheSavedSetting) {
    provider("a");
    start();
    const commands::CommandContext c = desktop_context();
    ASSERT_FALSE(fs::exists(entry()));

    AppSettings next = settings_->current();
    next.launch_at_login = true;
    Answer answer = save(c, next);
    ASSERT_TRUE(answer.resolved) << answer.json;
    EXPECT_TRUE(fs::exists(entry()));
    EXPECT_EQ(answer.value()["settings"]["launchAtLogin"], true);
    EXPECT_EQ(integration_->is_launch_at_login_enabled(), app::LaunchAtLoginState::Enabled);

    next = settings_->current();
    next.launch_at_login = false;
    answer = save(c, next);
    ASSERT_TRUE(answer.resolved) << answer.json;
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_EQ(answer.value()["settings"]["launchAtLogin"], false);
}

TEST_F(DesktopSettingsSaveTest, AnEntryThatCannotBeWrittenFailsTheSaveAndStoresNothing) {
    provider("a");
    start();
    const commands::CommandContext c = desktop_context();
    // A folder in the entry's place.
    fs::create_directories(entry() / "inner");

    AppSettings next = settings_->current();
    next.launch_at_login = true;
    const Answer answer = save(c, next);
    EXPECT_FALSE(answer.resolved);
    EXPECT_EQ(answer.sentence(), "Launch at login could not be updated.");
    EXPECT_FALSE(settings_->current().launch_at_login);
}

}  // namespace
}  // namespace tallyfern::testing
