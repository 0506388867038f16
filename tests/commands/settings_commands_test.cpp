#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "command_fixture.hpp"
#include "model/app_settings.hpp"

namespace tallyfern::testing {
namespace {

using nlohmann::json;

class SettingsCommandsTest : public CommandFixture {
  protected:
    // The save arguments for `s` against the current revisions (a stale one when asked).
    json save_args(const AppSettings& s, std::uint64_t settings_revision_offset = 0) {
        return json{
            {"settings", json::parse(serialize_app_settings(s))},
            {"expectedSettingsRevision", settings_->settings_revision() + settings_revision_offset},
            {"expectedAccountRevision", settings_->account_revision()}};
    }
    json revisions(std::uint64_t offset = 0) {
        return json{{"expectedSettingsRevision", settings_->settings_revision() + offset},
                    {"expectedAccountRevision", settings_->account_revision()}};
    }
    static ProviderLayout* layout(AppSettings& s, const std::string& id) {
        auto it = std::find_if(s.providers.begin(), s.providers.end(),
                               [&](const ProviderLayout& l) { return l.id == id; });
        return it == s.providers.end() ? nullptr : &*it;
    }
    bool enabled(const std::string& id) {
        AppSettings s = settings_->current();
        const ProviderLayout* l = layout(s, id);
        return l != nullptr && l->enabled;
    }
    std::vector<std::string> since(std::size_t from) const {
        const auto all = journal_.entries();
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
    }
    // Waits until the journal holds `entry` `n` times (at most 10 s).
    bool wait_journal(const std::string& entry, int n) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (journal_.count(entry) < n) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
};

TEST_F(SettingsCommandsTest, AnUnchangedSaveRaisesTheRevisionAndRefreshesNothing) {
    auto a = provider("a");
    start();
    const std::uint64_t before = settings_->settings_revision();
    const Answer answer = call("save_app_settings", save_args(settings_->current()));
    ASSERT_TRUE(answer.resolved) << answer.json;
    EXPECT_EQ(settings_->settings_revision(), before + 1);
    EXPECT_EQ(answer.value()["settingsRevision"], before + 1);
    EXPECT_EQ(journal_.entries(), (std::vector<std::string>{"tray 1", "settings-state r0"}));
    EXPECT_EQ(a->calls(), 0);
    EXPECT_EQ(log_count("batch start"), 0);
    EXPECT_EQ(log_count("application settings persisted"), 1);
}

TEST_F(SettingsCommandsTest, AStaleSaveUndoesItsDesktopChangesAndStoresNothing) {
    provider("a");
    start();
    window_present_ = true;
    AppSettings next = settings_->current();
    next.global_shortcut = "Ctrl+Shift+U";
    next.launch_at_login = true;
    next.window_mode = WindowMode::Floating;
    const Answer answer = call("save_app_settings", save_args(next, 1));
    EXPECT_FALSE(answer.resolved);
    EXPECT_EQ(answer.sentence(), "Settings changed before they could be saved. Please try again.");
    EXPECT_EQ(journal_.entries(),
              (std::vector<std::string>{"shortcut none -> Ctrl+Shift+U", "launch on",
                                        "window mode floating centred", "launch off",
                                        "shortcut Ctrl+Shift+U -> none", "window mode popup"}));
    EXPECT_EQ(desktop_->shortcut, std::nullopt);
    EXPECT_FALSE(desktop_->launch);
    EXPECT_EQ(settings_->current().global_shortcut, std::nullopt);
    EXPECT_EQ(log_count("[ERROR] [config] settings could not be persisted"), 1) << log_text();
}

TEST_F(SettingsCommandsTest, AFailingDesktopStepUndoesTheStepsBeforeIt) {
    provider("a");
    start();
    AppSettings next = settings_->current();
    next.global_shortcut = "Ctrl+U";
    next.launch_at_login = true;
    next.window_mode = WindowMode::Floating;

    // No main window: launch at login and the shortcut go back.
    Answer answer = call("save_app_settings", save_args(next));
    EXPECT_EQ(answer.sentence(), "Tallyfern window is unavailable.");
    EXPECT_EQ(journal_.entries(),
              (std::vector<std::string>{"shortcut none -> Ctrl+U", "launch on", "launch off",
                                        "shortcut Ctrl+U -> none"}));

    // A window mode that cannot be applied.
    std::size_t from = journal_.entries().size();
    window_present_ = true;
    window_->mode_failure = "Tallyfern window mode could not be changed.";
    answer = call("save_app_settings", save_args(next));
    EXPECT_EQ(answer.sentence(), "Tallyfern window mode could not be changed.");
    EXPECT_EQ(since(from), (std::vector<std::string>{"shortcut none -> Ctrl+U", "launch on",
                                                     "window mode floating centred", "launch off",
                                                     "shortcut Ctrl+U -> none"}));

    // Launch at login refused: only the shortcut goes back.
    from = journal_.entries().size();
    desktop_->launch_fails = true;
    answer = call("save_app_settings", save_args(next));
    EXPECT_EQ(answer.sentence(), "Launch at login could not be updated.");
    EXPECT_EQ(since(from), (std::vector<std::string>{"shortcut none -> Ctrl+U", "launch on",
                                                     "shortcut Ctrl+U -> none"}));

    // A refused shortcut changes nothing else.
    from = journal_.entries().size();
    desktop_->refused.insert("Ctrl+U");
    answer = call("save_app_settings", save_args(next));
    EXPECT_EQ(answer.sentence(), "That global shortcut is invalid or already in use.");
    EXPECT_EQ(since(from), (std::vector<std::string>{"shortcut none -> Ctrl+U"}));
    EXPECT_EQ(log_count("settings could not be persisted"), 0);
    EXPECT_EQ(settings_->current().window_mode, WindowMode::Popup);
}

TEST_F(SettingsCommandsTest, EnablingProvidersRefreshesThemBeforeTheReply) {
    auto a = provider("a");
    auto b = provider("b");
    auto c = provider("c");
    start();
    disable({"b", "c"});
    AppSettings next = settings_->current();
    layout(next, "b")->enabled = true;
    layout(next, "c")->enabled = true;
    const Answer answer = call("save_app_settings", save_args(next));
    ASSERT_TRUE(answer.resolved) << answer.json;
    EXPECT_EQ(journal_.entries(),
              (std::vector<std::string>{"tray 3", "settings-state r0", "usage-state", "usage-state",
                                        "usage-state", "tray 3"}));
    EXPECT_EQ(a->calls(), 0);
    EXPECT_EQ(b->calls(), 1);
    EXPECT_EQ(c->calls(), 1);
    EXPECT_EQ(log_count("batch start (2 providers, reason=ProviderEnabled)"), 1);
    EXPECT_EQ(log_count("2 ok / 0 failed)"), 1);
}

TEST_F(SettingsCommandsTest, AManualOnlyProviderEnabledAloneIsSkipped) {
    provider("a");
    auto m = provider("m");
    m->manual_only = true;
    start();
    disable({"m"});
    AppSettings next = settings_->current();
    layout(next, "m")->enabled = true;
    ASSERT_TRUE(call("save_app_settings", save_args(next)).resolved);
    EXPECT_EQ(m->calls(), 0);
    EXPECT_EQ(log_count("batch start (1 providers, reason=ProviderEnabled)"), 1);
    EXPECT_EQ(log_count("0 ok / 0 failed)"), 1);
    EXPECT_EQ(journal_.count("usage-state"), 1);
}

TEST_F(SettingsCommandsTest, TheLogLevelFollowsTheSavedRecord) {
    provider("a");
    start();
    AppSettings next = settings_->current();
    next.log_level = LogLevel::Warn;
    ASSERT_TRUE(call("save_app_settings", save_args(next)).resolved);
    EXPECT_EQ(log::current_log_level(), log::Level::Warn);
    EXPECT_EQ(log_count("log level changed to"), 0);
    EXPECT_EQ(log_count("application settings persisted"), 0);

    next.log_level = LogLevel::Debug;
    ASSERT_TRUE(call("save_app_settings", save_args(next)).resolved);
    EXPECT_EQ(log::current_log_level(), log::Level::Debug);
    const std::string text = log_text();
    const auto changed = text.find("[INFO] [config] log level changed to DEBUG");
    ASSERT_NE(changed, std::string::npos) << text;
    EXPECT_NE(text.find("application settings persisted", changed), std::string::npos);
}

TEST_F(SettingsCommandsTest, AThemeThatCannotBeAppliedOnlyWarns) {
    provider("a");
    start();
    window_present_ = true;
    window_->theme_failure = "no surface";
    AppSettings next = settings_->current();
    next.theme = ThemePreference::Dark;
    const Answer answer = call("save_app_settings", save_args(next));
    ASSERT_TRUE(answer.resolved) << answer.json;
    EXPECT_EQ(journal_.count("theme"), 1);
    EXPECT_EQ(log_count("[WARN] [window] panel surface theme could not be applied"), 1)
        << log_text();
    EXPECT_EQ(settings_->current().theme, ThemePreference::Dark);

    // Without a window the theme is only stored.
    window_present_ = false;
    next.theme = ThemePreference::Light;
    ASSERT_TRUE(call("save_app_settings", save_args(next)).resolved);
    EXPECT_EQ(journal_.count("theme"), 1);
}

TEST_F(SettingsCommandsTest, ResetAllPutsTheStoredHeightBackWhenTheApplyFails) {
    provider("a");
    start();
    panel_->store_manual(512);
    Answer answer = call("reset_all_settings", revisions(1));
    EXPECT_EQ(answer.sentence(), "Settings changed before they could be saved. Please try again.");
    EXPECT_EQ(panel_->manual_height, 512u);
    EXPECT_FALSE(panel_->automatic());

    // A panel that cannot switch to automatic height stops the reset before anything else.
    panel_->failure = "The panel height could not be reset.";
    answer = call("reset_all_settings", revisions());
    EXPECT_EQ(answer.sentence(), "The panel height could not be reset.");
    EXPECT_EQ(log_count("settings could not be persisted"), 1);
}

TEST_F(SettingsCommandsTest, ResetAllSavesDefaultsThenRedetectsAndRefreshesInTheBackground) {
    auto a = provider("a");
    auto b = provider("b");
    auto c = provider("c");
    c->detected = false;
    start();
    disable({"a", "b"});
    AppSettings custom = settings_->current();
    custom.theme = ThemePreference::Dark;
    custom.global_shortcut = "Ctrl+U";
    ASSERT_TRUE(settings_->save_checked(custom, settings_->settings_revision(),
                                        settings_->account_revision(), false));
    desktop_->shortcut = "Ctrl+U";
    panel_->store_manual(300);

    const Answer answer = call("reset_all_settings", revisions());
    ASSERT_TRUE(answer.resolved) << answer.json;
    EXPECT_TRUE(panel_->automatic());
    EXPECT_EQ(panel_->manual_height, std::nullopt);
    // Nothing was detected yet: the fallback-enabled defaults are saved and answered.
    const json saved = answer.value()["settings"];
    EXPECT_EQ(saved["theme"], "system");
    EXPECT_EQ(desktop_->shortcut, std::nullopt);
    for (const auto& l : saved["providers"]) {
        EXPECT_TRUE(l["enabled"].get<bool>()) << l.dump();
    }

    // The re-detection: a and b detected, c not; a and b (enabled by the reset) are refreshed.
    ASSERT_TRUE(wait_log("batch end"));
    ASSERT_TRUE(wait_journal("settings-state r0", 3))
        << ::testing::PrintToString(journal_.entries());
    EXPECT_EQ(log_count("batch start (2 providers, reason=ProviderEnabled)"), 1);
    EXPECT_EQ(a->calls(), 1);
    EXPECT_EQ(b->calls(), 1);
    EXPECT_EQ(c->calls(), 0);
    EXPECT_TRUE(enabled("a"));
    EXPECT_TRUE(enabled("b"));
    EXPECT_FALSE(enabled("c"));
    const auto all = journal_.entries();
    const auto first = std::find(all.begin(), all.end(), "settings-state r0");
    EXPECT_EQ(
        std::vector<std::string>(first, all.end()),
        (std::vector<std::string>{"settings-state r0", "tray 3", "settings-state r0", "usage-state",
                                  "usage-state", "usage-state", "tray 3", "settings-state r0"}));
}

TEST_F(SettingsCommandsTest, ResetWithoutAnyDetectionKeepsTheFallbackProviders) {
    auto a = provider("a");
    auto b = provider("b");
    a->detected = false;
    b->detected = false;
    b->fallback = false;
    start();
    disable({"a"});
    ASSERT_TRUE(call("reset_all_settings", revisions()).resolved);
    EXPECT_TRUE(enabled("a"));
    EXPECT_FALSE(enabled("b"));
    ASSERT_TRUE(wait_log("batch end"));
    EXPECT_EQ(a->calls(), 1);
    EXPECT_TRUE(enabled("a"));
    EXPECT_FALSE(enabled("b"));
}

TEST_F(SettingsCommandsTest, ResetCustomizationRebuildsOnlyTheLayouts) {
    provider("a");
    provider("b");
    start();
    AppSettings custom = settings_->current();
    custom.theme = ThemePreference::Dark;
    custom.launch_at_login = true;
    std::reverse(custom.providers.begin(), custom.providers.end());
    for (auto& l : custom.providers) {
        l.expanded = true;
        l.metrics.front().enabled = false;
    }
    ASSERT_TRUE(settings_->save_checked(custom, settings_->settings_revision(),
                                        settings_->account_revision(), false));

    const Answer stale = call("reset_customization", revisions(1));
    EXPECT_EQ(stale.sentence(), "Settings changed before they could be saved. Please try again.");

    const Answer answer = call("reset_customization", revisions());
    ASSERT_TRUE(answer.resolved) << answer.json;
    const AppSettings now = settings_->current();
    EXPECT_EQ(now.theme, ThemePreference::Dark);
    EXPECT_TRUE(now.launch_at_login);
    ASSERT_EQ(now.providers.size(), 2u);
    EXPECT_EQ(now.providers[0].id, "a");
    for (const auto& l : now.providers) {
        EXPECT_FALSE(l.expanded);
        EXPECT_TRUE(l.metrics.front().enabled);
    }
    EXPECT_EQ(journal_.entries().front(), "tray 2");
    EXPECT_EQ(journal_.entries().at(1), "settings-state r0");
    ASSERT_TRUE(wait_journal("settings-state r0", 2));
}

TEST_F(SettingsCommandsTest, ResetProviderCustomizationRestoresOneCard) {
    auto a = provider("a");
    provider("b");
    start();
    AppSettings custom = settings_->current();
    for (auto& l : custom.providers) {
        l.expanded = true;
        l.metrics.front().enabled = false;
    }
    ASSERT_TRUE(settings_->save_checked(custom, settings_->settings_revision(),
                                        settings_->account_revision(), false));

    json args = revisions();
    args["providerId"] = "zz";
    EXPECT_EQ(call("reset_provider_customization", args).sentence(), "Unknown provider.");
    args["providerId"] = "a";
    args["expectedSettingsRevision"] = settings_->settings_revision() + 1;
    EXPECT_EQ(call("reset_provider_customization", args).sentence(),
              "Settings changed before they could be saved. Please try again.");
    EXPECT_TRUE(journal_.entries().empty());

    args = revisions();
    args["providerId"] = "a";
    const Answer answer = call("reset_provider_customization", args);
    ASSERT_TRUE(answer.resolved) << answer.json;
    AppSettings now = settings_->current();
    EXPECT_FALSE(layout(now, "a")->expanded);
    EXPECT_TRUE(layout(now, "a")->metrics.front().enabled);
    EXPECT_TRUE(layout(now, "b")->expanded);
    EXPECT_FALSE(layout(now, "b")->metrics.front().enabled);
    EXPECT_EQ(journal_.entries(), (std::vector<std::string>{"tray 2", "settings-state r0"}));
    EXPECT_EQ(a->calls(), 0);
    EXPECT_EQ(log_count("provider customization reset for a"), 2);
}

}  // namespace
}  // namespace tallyfern::testing
