// Revision-checked saves, resets, detection results and the revision races between them.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "model/app_settings.hpp"
#include "settings/settings_service.hpp"
#include "settings/settings_test_support.hpp"

namespace tallyfern::settings {
namespace {

using testing::TestDatabase;
using testing::TestRegistry;

ProviderLayout& layout_of(AppSettings& settings, std::string_view id) {
    for (ProviderLayout& layout : settings.providers) {
        if (layout.id == id) {
            return layout;
        }
    }
    ADD_FAILURE() << "no layout " << id;
    return settings.providers.front();
}

ProviderLayout layout_of(const AppSettings& settings, std::string_view id) {
    AppSettings copy = settings;
    return layout_of(copy, id);
}

IdSet enabled_ids(const AppSettings& settings) {
    return settings_enabled_provider_id_set(settings.providers);
}

class SettingsChanges : public ::testing::Test {
  protected:
    void load() {
        registry_ = providers_.build();
        auto loaded = settings_load_at_startup(db_.handle(), registry_);
        ASSERT_TRUE(loaded.has_value()) << loaded.error().debug_form();
        load_ = std::move(*loaded);
        service_ = load_.service;
    }
    // Stores a record first, so that the load is not a fresh installation.
    void load_with(const AppSettings& stored) {
        ASSERT_EQ(db_.put_settings_payload(serialize_app_settings(stored)), "");
        load();
    }
    AppSettings defaults(const IdSet& detected = {}) {
        return settings_default_from_registry(*providers_.build(), detected);
    }
    // Expects a failed change to have left the live record, the stored row and the revisions.
    void expect_unchanged(const AppSettings& live_before, const std::string& stored_before,
                          std::uint64_t settings_revision) {
        EXPECT_EQ(service_->current(), live_before);
        EXPECT_EQ(db_.stored_settings(), stored_before);
        EXPECT_EQ(service_->settings_revision(), settings_revision);
    }

    TestRegistry providers_;
    TestDatabase db_;
    providers::RegistryHandle registry_;
    SettingsLoad load_;
    SettingsServiceHandle service_;
};

TEST_F(SettingsChanges, StaleSaveIsRefusedAndChangesNothing) {
    load();
    AppSettings first = service_->current();
    first.theme = ThemePreference::Dark;
    ASSERT_TRUE(service_->save_checked(first, 0, 0, false).has_value());
    EXPECT_EQ(service_->settings_revision(), 1u);

    const AppSettings live = service_->current();
    const std::string stored = db_.stored_settings();
    AppSettings second = live;
    second.theme = ThemePreference::Light;
    const auto refused = service_->save_checked(second, 0, 0, false);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "Settings changed before they could be saved. Please try again.");
    expect_unchanged(live, stored, 1);
}

TEST_F(SettingsChanges, ConcurrentSavesFromOneRevisionLetExactlyOneThrough) {
    load();
    std::atomic<int> succeeded{0};
    std::vector<std::thread> writers;
    for (int i = 0; i < 6; ++i) {
        writers.emplace_back([&, i] {
            AppSettings sent = service_->current();
            sent.theme = i % 2 == 0 ? ThemePreference::Dark : ThemePreference::Light;
            if (service_->save_checked(sent, 0, 0, false)) {
                ++succeeded;
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    EXPECT_EQ(succeeded.load(), 1);
    EXPECT_EQ(service_->settings_revision(), 1u);
    EXPECT_EQ(db_.stored_settings(), serialize_app_settings(service_->current()));
}

TEST_F(SettingsChanges, EnabledRevisionMovesOnlyWhenTheEnabledSetChanges) {
    load();
    AppSettings themed = service_->current();
    themed.theme = ThemePreference::Dark;
    ASSERT_TRUE(service_->save_checked(themed, 0, 0, false).has_value());
    EXPECT_EQ(service_->settings_revision(), 1u);
    EXPECT_EQ(service_->enabled_provider_revision(), 0u);

    AppSettings off = service_->current();
    layout_of(off, "claude").enabled = false;
    const auto saved = service_->save_checked(off, 1, 0, false);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(service_->settings_revision(), 2u);
    EXPECT_EQ(service_->enabled_provider_revision(), 1u);
    EXPECT_EQ(service_->enabled_provider_ids(), std::vector<std::string>{});
    // What was saved is what the database holds and what the service shows.
    EXPECT_EQ(db_.stored_settings(), serialize_app_settings(*saved));
    EXPECT_EQ(service_->current(), *saved);
}

TEST_F(SettingsChanges, SavedRecordIsNormalisedAndKeepsLiveDetectedFlags) {
    load_with(defaults({"cursor"}));
    AppSettings sent = service_->current();
    layout_of(sent, "cursor").detected = false;
    layout_of(sent, "codex").detected = true;
    sent.global_shortcut = "  Ctrl+Shift+U  ";
    sent.provider_names["cursor"] = "Not allowed";

    const auto saved = service_->save_checked(sent, 0, 0, false);
    ASSERT_TRUE(saved.has_value());
    EXPECT_TRUE(layout_of(service_->current(), "cursor").detected);
    EXPECT_FALSE(layout_of(service_->current(), "codex").detected);
    EXPECT_EQ(saved->global_shortcut, "Ctrl+Shift+U");
    EXPECT_TRUE(saved->provider_names.empty());
}

TEST_F(SettingsChanges, FailedDatabaseWriteKeepsEverything) {
    load();
    const AppSettings live = service_->current();
    const std::string stored = db_.stored_settings();
    db_.refuse_settings_writes();

    AppSettings sent = live;
    sent.theme = ThemePreference::Dark;
    const auto saved = service_->save_checked(sent, 0, 0, false);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), "Tallyfern settings could not be saved.");
    const auto detected = service_->set_provider_detected("cursor", true, true);
    ASSERT_FALSE(detected.has_value());
    EXPECT_EQ(detected.error(), "Tallyfern settings could not be saved.");
    expect_unchanged(live, stored, 0);
    EXPECT_EQ(service_->enabled_provider_revision(), 0u);
}

TEST_F(SettingsChanges, ResetOneProvider) {
    load();
    AppSettings custom = service_->current();
    ProviderLayout& claude = layout_of(custom, "claude");
    claude.expanded = true;
    claude.metrics = {claude.metrics[1], claude.metrics[0], claude.metrics[2]};
    claude.metrics[0].enabled = false;
    ASSERT_TRUE(service_->save_checked(custom, 0, 0, false).has_value());

    const auto reset = service_->reset_provider_customization("claude", 1, 0);
    ASSERT_TRUE(reset.has_value());
    ProviderLayout expected = layout_of(custom, "claude");
    expected.expanded = false;
    expected.metrics = default_metric_layouts(*registry_->descriptor_of("claude"));
    EXPECT_EQ(layout_of(service_->current(), "claude"), expected);
    EXPECT_EQ(service_->settings_revision(), 2u);

    EXPECT_EQ(service_->reset_provider_customization("nobody", 2, 0).error(), "Unknown provider.");
    EXPECT_EQ(service_->reset_provider_customization("claude", 1, 0).error(),
              "Settings changed before they could be saved. Please try again.");
}

TEST_F(SettingsChanges, ResetOfAMissingLayoutIsRefused) {
    registry_ = providers_.build();
    AppSettings live = settings_default_from_registry(*registry_, {});
    live.providers.erase(live.providers.begin() + 3);  // cursor
    SettingsService service(db_.handle(), registry_, live);
    EXPECT_EQ(service.reset_provider_customization("cursor", 0, 0).error(),
              "Provider settings are unavailable.");
    EXPECT_EQ(service.set_provider_detected("cursor", true, true).error(),
              "Provider settings are unavailable.");
}

TEST_F(SettingsChanges, ResetsOfAllSettingsAndOfTheCustomisation) {
    ASSERT_EQ(db_.put_account("codex", "acct-b", "codex@1234abcd",
                              R"({"customName":"Spare","label":"b@example.com"})"),
              "");
    load();
    ASSERT_TRUE(service_->set_provider_detected("cursor", true, false).has_value());
    AppSettings custom = service_->current();
    custom.theme = ThemePreference::Dark;
    custom.provider_names = {{"claude", "Work"}, {"codex@1234abcd", "Spare"}};
    layout_of(custom, "claude").expanded = true;
    ASSERT_TRUE(service_->save_checked(custom, 1, 0, false).has_value());

    const AppSettings customisation = service_->customization_reset_record();
    EXPECT_EQ(customisation.theme, ThemePreference::Dark);
    EXPECT_EQ(customisation.provider_names, custom.provider_names);
    EXPECT_EQ(customisation.providers, defaults({"cursor"}).providers);

    const auto reset = service_->save_checked(service_->defaults_for_reset(), 2, 0, true);
    ASSERT_TRUE(reset.has_value());
    EXPECT_EQ(*reset, defaults({"cursor"}));
    EXPECT_TRUE(service_->current().provider_names.empty());
    EXPECT_EQ(db_.account_payload("codex", "acct-b"), R"({"label":"b@example.com"})");
}

// --- detection ----------------------------------------------------------------------------------

TEST_F(SettingsChanges, FreshInstallDetectionDecidesEnablement) {
    load();
    const auto applied = service_->apply_detection(load_.detection_context(),
                                                   {{"cursor", DetectionOutcome::Detected},
                                                    {"openrouter", DetectionOutcome::Detected},
                                                    {"claude", DetectionOutcome::NotDetected},
                                                    {"codex", DetectionOutcome::NotDetected}});
    ASSERT_TRUE(applied.has_value()) << applied.error();
    EXPECT_EQ(enabled_ids(service_->current()), (IdSet{"cursor", "openrouter"}));
    EXPECT_EQ(applied->newly_enabled, (std::vector<std::string>{"cursor", "openrouter"}));
    EXPECT_EQ(settings_detected_provider_id_set(service_->current().providers),
              (IdSet{"cursor", "openrouter"}));
    EXPECT_EQ(service_->settings_revision(), 1u);
    EXPECT_EQ(service_->enabled_provider_revision(), 1u);
    EXPECT_EQ(service_->detection_revision(), 1u);
    EXPECT_EQ(db_.stored_settings(), serialize_app_settings(service_->current()));
}

TEST_F(SettingsChanges, NothingDetectedKeepsTheFallbackProvidersAndSavesNothing) {
    load();
    const auto applied = service_->apply_detection(
        load_.detection_context(),
        {{"claude", DetectionOutcome::NotDetected}, {"cursor", DetectionOutcome::NotDetected}});
    ASSERT_TRUE(applied.has_value());
    EXPECT_EQ(enabled_ids(service_->current()), IdSet{"claude"});
    // The result equals the live record: nothing saved, no revision moved.
    EXPECT_TRUE(applied->newly_enabled.empty());
    EXPECT_EQ(service_->settings_revision(), 0u);
    EXPECT_EQ(service_->detection_revision(), 0u);
}

TEST_F(SettingsChanges, UnknownOutcomeLeavesAProviderAlone) {
    load();
    ASSERT_TRUE(service_->set_provider_detected("codex", true, true).has_value());
    DetectionContext context = load_.detection_context();
    context.enabled_provider_revision_seen = service_->enabled_provider_revision();
    const auto applied = service_->apply_detection(
        context, {{"codex", DetectionOutcome::Unknown}, {"cursor", DetectionOutcome::Detected}});
    ASSERT_TRUE(applied.has_value());
    AppSettings live = service_->current();
    EXPECT_TRUE(layout_of(live, "codex").detected);
    EXPECT_EQ(enabled_ids(live), (IdSet{"claude", "codex", "cursor"}));
}

TEST_F(SettingsChanges, ApiKeyChangeDuringDetectionWins) {
    load();
    const DetectionContext context = load_.detection_context();
    // The API-key save: credential lock, detection revision moved, key written, flag saved.
    service_->advance_detection_revision();
    ASSERT_TRUE(service_->set_provider_detected("openrouter", true, true).has_value());

    const auto applied = service_->apply_detection(
        context,
        {{"openrouter", DetectionOutcome::NotDetected}, {"cursor", DetectionOutcome::Detected}});
    ASSERT_TRUE(applied.has_value());
    AppSettings live = service_->current();
    EXPECT_TRUE(layout_of(live, "openrouter").detected);
    EXPECT_TRUE(layout_of(live, "openrouter").enabled);
    EXPECT_FALSE(layout_of(live, "cursor").detected);
    EXPECT_FALSE(layout_of(live, "cursor").enabled);
    EXPECT_TRUE(applied->newly_enabled.empty());
}

TEST_F(SettingsChanges, UserSwitchDuringDetectionKeepsEnablement) {
    load();
    const DetectionContext context = load_.detection_context();
    AppSettings off = service_->current();
    layout_of(off, "claude").enabled = false;
    ASSERT_TRUE(service_->save_checked(off, 0, 0, false).has_value());

    const auto applied = service_->apply_detection(
        context, {{"cursor", DetectionOutcome::Detected}, {"claude", DetectionOutcome::Detected}});
    ASSERT_TRUE(applied.has_value());
    AppSettings live = service_->current();
    EXPECT_TRUE(layout_of(live, "cursor").detected);
    EXPECT_TRUE(layout_of(live, "claude").detected);
    EXPECT_TRUE(enabled_ids(live).empty());
}

TEST_F(SettingsChanges, UpgradeDetectionEnablesOnlyNewProviders) {
    AppSettings stored = defaults();
    stored.known_provider_ids = {"claude", "claude@0badc0de", "codex", "cursor"};
    load_with(stored);
    ASSERT_EQ(load_.new_provider_ids, IdSet{"openrouter"});

    const auto applied = service_->apply_detection(load_.detection_context(),
                                                   {{"openrouter", DetectionOutcome::Detected},
                                                    {"cursor", DetectionOutcome::Detected},
                                                    {"claude", DetectionOutcome::NotDetected}});
    ASSERT_TRUE(applied.has_value());
    AppSettings live = service_->current();
    EXPECT_EQ(enabled_ids(live), (IdSet{"claude", "openrouter"}));
    EXPECT_TRUE(layout_of(live, "cursor").detected);
    EXPECT_FALSE(layout_of(live, "claude").detected);
    EXPECT_EQ(applied->newly_enabled, std::vector<std::string>{"openrouter"});
}

TEST_F(SettingsChanges, MarkingDetectedNeverDisables) {
    load();
    ASSERT_TRUE(service_->set_provider_detected("claude", false, false).has_value());
    AppSettings live = service_->current();
    EXPECT_TRUE(layout_of(live, "claude").enabled);
    EXPECT_FALSE(layout_of(live, "claude").detected);
    EXPECT_EQ(service_->settings_revision(), 1u);
    EXPECT_EQ(service_->enabled_provider_revision(), 0u);
    // Written even when nothing changed.
    ASSERT_TRUE(service_->set_provider_detected("claude", false, false).has_value());
    EXPECT_EQ(service_->settings_revision(), 2u);
}

}  // namespace
}  // namespace tallyfern::settings
