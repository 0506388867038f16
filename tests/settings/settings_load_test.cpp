// Loading the settings at start-up: defaults, the repair of stored records (fixture files of a
// stored payload and the record it must become), the write-back and the load's failures.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "model/app_settings.hpp"
#include "settings/settings_normalize.hpp"
#include "settings/settings_service.hpp"
#include "settings/settings_test_support.hpp"
#include "storage/settings_queries.hpp"

namespace tallyfern::settings {
namespace {

using testing::TestDatabase;
using testing::TestRegistry;

AppSettings read_settings(const nlohmann::json& value) {
    auto read = deserialize_app_settings(value.dump());
    EXPECT_TRUE(read.has_value()) << (read ? "" : read.error().message);
    return read.value_or(AppSettings{});
}

class NormalisationFixture : public ::testing::TestWithParam<const char*> {};

TEST_P(NormalisationFixture, LoadRepairsStoredRecordAndWritesItBack) {
    const std::filesystem::path file =
        std::filesystem::path(TALLYFERN_FIXTURES_DIR) / "settings" / GetParam();
    const nlohmann::json fixture = nlohmann::json::parse(testing::read_file(file));

    TestRegistry providers;
    const auto registry = providers.build();
    TestDatabase db;
    for (const auto& row : fixture["accounts"]) {
        ASSERT_EQ(db.put_account(row[0], row[1], row[2], "{}"), "");
    }
    ASSERT_EQ(db.put_settings_payload(fixture["stored"].dump()), "");

    auto load = settings_load_at_startup(db.handle(), registry);
    ASSERT_TRUE(load.has_value()) << load.error().debug_form();

    const AppSettings expected = read_settings(fixture["expected"]);
    const AppSettings live = load->service->current();
    EXPECT_EQ(serialize_app_settings(live), serialize_app_settings(expected));
    EXPECT_EQ(db.stored_settings(), serialize_app_settings(expected));
    EXPECT_FALSE(load->decide_enablement);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, NormalisationFixture,
                         ::testing::Values("legacy_order.json", "ordered_schema3.json",
                                           "layout_repair.json", "names_and_texts.json"));

TEST(SettingsLoad, FreshInstallWritesRegistryDefaults) {
    TestRegistry providers;
    const auto registry = providers.build();
    TestDatabase db;

    auto load = settings_load_at_startup(db.handle(), registry);
    ASSERT_TRUE(load.has_value());
    const AppSettings live = load->service->current();

    std::vector<std::string> ids;
    for (const ProviderLayout& layout : live.providers) {
        ids.push_back(layout.id);
        EXPECT_FALSE(layout.detected);
        // Nothing detected: only the fallback-enabled provider is on.
        EXPECT_EQ(layout.enabled, layout.id == "claude") << layout.id;
        EXPECT_EQ(layout.metrics, default_metric_layouts(*registry->descriptor_of(layout.id)));
    }
    EXPECT_EQ(ids, load->provider_ids);
    EXPECT_EQ(load->provider_ids, (std::vector<std::string>{"claude", "claude@0badc0de", "codex",
                                                            "cursor", "openrouter"}));
    EXPECT_TRUE(load->decide_enablement);
    EXPECT_TRUE(load->new_provider_ids.empty());
    EXPECT_EQ(db.stored_settings(), serialize_app_settings(live));
    EXPECT_EQ(load->service->settings_revision(), 0u);
    EXPECT_EQ(load->service->account_revision(), 0u);
}

TEST(SettingsLoad, DefaultsFollowTheDetectedSet) {
    TestRegistry providers;
    const auto registry = providers.build();
    const AppSettings settings = settings_default_from_registry(*registry, {"cursor"});
    for (const ProviderLayout& layout : settings.providers) {
        EXPECT_EQ(layout.enabled, layout.id == "cursor") << layout.id;
        EXPECT_EQ(layout.detected, layout.id == "cursor") << layout.id;
    }
}

TEST(SettingsLoad, ProvidersMissingFromKnownIdsAreNew) {
    TestRegistry providers;
    const auto registry = providers.build();
    TestDatabase db;
    AppSettings stored = settings_default_from_registry(*registry, {});
    stored.known_provider_ids = {"claude", "claude@0badc0de", "codex"};
    ASSERT_TRUE(storage::storage_save_settings_and_account_records(*db.handle(), stored, {}));

    auto load = settings_load_at_startup(db.handle(), registry);
    ASSERT_TRUE(load.has_value());
    EXPECT_EQ(load->new_provider_ids, (IdSet{"cursor", "openrouter"}));
    const DetectionContext context = load->detection_context();
    EXPECT_EQ(context.new_provider_ids, load->new_provider_ids);
    EXPECT_FALSE(context.decide_enablement);
}

TEST(SettingsLoad, UnreadableStoredPayloadFailsAndWritesNothing) {
    for (const std::string payload : {"{not json", R"({"providers":7})"}) {
        TestRegistry providers;
        const auto registry = providers.build();
        TestDatabase db;
        ASSERT_EQ(db.put_settings_payload(payload), "");

        auto load = settings_load_at_startup(db.handle(), registry);
        ASSERT_FALSE(load.has_value()) << payload;
        EXPECT_EQ(load.error().kind(), storage::StorageErrorKind::InvalidCache);
        EXPECT_EQ(load.error().display_text(), "Cached Tallyfern data is invalid");
        EXPECT_EQ(db.stored_settings(), payload);
    }
}

TEST(SettingsLoad, RecordsTheCodexAccountShownAtStart) {
    TestRegistry providers;
    providers.codex->identity = providers::SnapshotAccount{"acct-1"};
    const auto registry = providers.build();
    TestDatabase db;

    auto load = settings_load_at_startup(db.handle(), registry);
    ASSERT_TRUE(load.has_value());
    EXPECT_EQ(load->service->settings_revision(), 1u);
    EXPECT_EQ(load->service->account_revision(), 1u);
    EXPECT_EQ(load->service->account_identities(),
              (std::map<std::string, std::string>{{"codex", "acct-1"}}));
    EXPECT_EQ(db.scalar("SELECT provider_id FROM provider_account_records WHERE identity_key = "
                        "'acct-1'"),
              "codex");
    EXPECT_EQ(load->enabled_provider_revision_seen, 0u);
    EXPECT_EQ(load->detection_revision_seen, 0u);
}

TEST(SettingsLoad, FailedWriteBackFailsTheLoad) {
    TestRegistry providers;
    const auto registry = providers.build();
    TestDatabase db;
    ASSERT_EQ(db.put_settings_payload("{}"), "");
    db.refuse_settings_writes();

    auto load = settings_load_at_startup(db.handle(), registry);
    ASSERT_FALSE(load.has_value());
    EXPECT_EQ(load.error().kind(), storage::StorageErrorKind::Database);
}

TEST(SettingsLoad, AccountSlotProviderIds) {
    const struct {
        const char* id;
        bool expected;
    } cases[] = {
        {"claude@0badc0de", true},   {"claude@0BADC0DE", true},  {"claude@0badc0d", false},
        {"claude@0badc0de1", false}, {"claude@0badc0dg", false}, {"codex@0badc0de", true},
        {"claude", false},           {"@0badc0de", false},       {"a@b@0badc0d", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_account_slot_provider_id(c.id), c.expected) << c.id;
    }
    EXPECT_EQ(provider_family("codex@1234abcd"), "codex");
    EXPECT_EQ(provider_family("claude"), "claude");
}

}  // namespace
}  // namespace tallyfern::settings
