#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "storage/account_queries.hpp"
#include "storage/log_cache_queries.hpp"
#include "storage/raw_db.hpp"
#include "storage/settings_queries.hpp"
#include "storage/state_queries.hpp"
#include "support/temp_home.hpp"

namespace tallyfern::storage {
namespace {

using tallyfern::testing::RawDb;
using tallyfern::testing::TempDir;
using ::testing::ElementsAre;

class Queries : public ::testing::Test {
  protected:
    // Each step opens the file anew, as separate runs of the program would.
    StorageHandle open() {
        auto storage = storage_open_database(path_);
        EXPECT_TRUE(storage) << storage.error().debug_form();
        return storage ? *storage : nullptr;
    }
    TempDir dir_;
    const std::filesystem::path path_ = dir_.path() / "tallyfern.db";
};

// --- usage-log cache --------------------------------------------------------------------------

TEST_F(Queries, CachedLogEventsAreFoundOnlyWhenSizeAndTimeMatch) {
    const std::filesystem::path file = "/home/u/.codex/sessions/a.jsonl";
    ASSERT_TRUE(storage_store_cached_log_events(*open(), "codex", file, 100, 5, R"({"v":1})"));

    struct Case {
        const char* name;
        const char* source;
        std::int64_t size;
        std::int64_t modified;
        bool found;
    };
    const Case cases[] = {
        {"all four match", "codex", 100, 5, true},
        {"changed size", "codex", 101, 5, false},
        {"changed time", "codex", 100, 6, false},
        {"other source", "claude", 100, 5, false},
    };
    for (const Case& c : cases) {
        auto events = storage_load_cached_log_events(*open(), c.source, file, c.size, c.modified);
        ASSERT_TRUE(events) << c.name;
        EXPECT_EQ(events->has_value(), c.found) << c.name;
    }

    // A newer scan replaces the row of the same source and path.
    ASSERT_TRUE(storage_store_cached_log_events(*open(), "codex", file, 200, 9, R"({"v":2})"));
    EXPECT_EQ(storage_load_cached_log_events(*open(), "codex", file, 200, 9).value(), R"({"v":2})");
    EXPECT_EQ(storage_load_cached_log_events(*open(), "codex", file, 100, 5).value(), std::nullopt);

    ASSERT_TRUE(storage_delete_cached_log_file(*open(), "codex", file));
    ASSERT_TRUE(storage_delete_cached_log_file(*open(), "codex", file)) << "missing row is fine";
    EXPECT_EQ(RawDb(path_).value("SELECT count(*) FROM log_file_cache"), "0");
}

TEST_F(Queries, APathThatIsNotUnicodeIsKeyedOnItsExactBytes) {
    // Two names that differ only in bytes that are not UTF-8 keep a row each; a valid name is
    // stored as its text.
    const std::filesystem::path ff(std::string("/tmp/bad-\xff.jsonl"));
    const std::filesystem::path fe(std::string("/tmp/bad-\xfe.jsonl"));
    const std::filesystem::path valid("/tmp/caf\xC3\xA9.jsonl");
    ASSERT_TRUE(storage_store_cached_log_events(*open(), "pi", ff, 1, 1, "[1]"));
    ASSERT_TRUE(storage_store_cached_log_events(*open(), "pi", fe, 1, 1, "[2]"));
    ASSERT_TRUE(storage_store_cached_log_events(*open(), "pi", valid, 1, 1, "[3]"));
    EXPECT_EQ(RawDb(path_).value("SELECT count(*) FROM log_file_cache"), "3");
    EXPECT_EQ(RawDb(path_).value("SELECT path FROM log_file_cache WHERE events_json = '[1]'"),
              "/tmp/bad-\xff.jsonl");
    EXPECT_EQ(RawDb(path_).value("SELECT path FROM log_file_cache WHERE events_json = '[3]'"),
              "/tmp/caf\xC3\xA9.jsonl");
    EXPECT_EQ(storage_load_cached_log_events(*open(), "pi", ff, 1, 1).value(), "[1]");
    EXPECT_EQ(storage_load_cached_log_events(*open(), "pi", fe, 1, 1).value(), "[2]");
    // Pruning compares the exact bytes as well.
    ASSERT_TRUE(storage_prune_log_file_cache(*open(), "pi", std::vector{fe}));
    EXPECT_FALSE(storage_load_cached_log_events(*open(), "pi", ff, 1, 1).value());
    EXPECT_EQ(storage_load_cached_log_events(*open(), "pi", fe, 1, 1).value(), "[2]");
}

TEST_F(Queries, PruningComparesPathsPartByPart) {
    {
        RawDb raw(path_);
        ASSERT_TRUE(open());
        ASSERT_EQ(raw.exec(R"sql(
            INSERT INTO log_file_cache VALUES ('claude', '/h/p/a.jsonl', 1, 1, '[]');
            INSERT INTO log_file_cache VALUES ('claude', '/h/p//b.jsonl', 1, 1, '[]');
            INSERT INTO log_file_cache VALUES ('claude', '/h/p/./c.jsonl/', 1, 1, '[]');
            INSERT INTO log_file_cache VALUES ('claude', '/h/p/gone.jsonl', 1, 1, '[]');
            INSERT INTO log_file_cache VALUES ('pi', '/h/p/gone.jsonl', 1, 1, '[]');
        )sql"),
                  "");
    }
    const std::vector<std::filesystem::path> current = {"/h/p/a.jsonl", "/h/p/b.jsonl",
                                                        "/h//p/c.jsonl", "/h/p/new.jsonl"};
    ASSERT_TRUE(storage_prune_log_file_cache(*open(), "claude", current));
    RawDb raw(path_);
    EXPECT_THAT(
        raw.rows("SELECT provider_id, path FROM log_file_cache ORDER BY provider_id, path"),
        ElementsAre(ElementsAre("claude", "/h/p/./c.jsonl/"),
                    ElementsAre("claude", "/h/p//b.jsonl"), ElementsAre("claude", "/h/p/a.jsonl"),
                    ElementsAre("pi", "/h/p/gone.jsonl")));

    // An empty set removes every row of the source, and only of that source.
    ASSERT_TRUE(storage_prune_log_file_cache(*open(), "claude", {}));
    EXPECT_THAT(raw.rows("SELECT provider_id FROM log_file_cache"), ElementsAre(ElementsAre("pi")));
}

// --- settings and account records -------------------------------------------------------------

AccountRecord record(std::string family, std::string identity, std::string provider_id,
                     std::string payload = "{}") {
    return AccountRecord{std::move(family), std::move(identity), std::move(provider_id),
                         std::move(payload)};
}

TEST_F(Queries, SettingsAndAccountRecordsAreSavedTogether) {
    EXPECT_EQ(storage_load_app_settings(*open()).value(), std::nullopt);

    AppSettings settings;
    settings.log_level = LogLevel::Debug;
    settings.provider_names["claude@0a1b2c3d"] = "Work";
    ASSERT_TRUE(storage_save_settings_and_account_records(
        *open(), settings,
        {record("claude", "id-b", "claude@0a1b2c3d", R"({"customName":"Work"})"),
         record("claude", "id-a", "claude"), record("codex", "id-c", "codex")}));

    EXPECT_EQ(storage_load_app_settings(*open()).value(), settings);
    EXPECT_THAT(
        storage_list_family_account_records(*open(), "claude").value(),
        ElementsAre(FamilyAccountRecord{"id-a", "claude", "{}"},
                    FamilyAccountRecord{"id-b", "claude@0a1b2c3d", R"({"customName":"Work"})"}));
    EXPECT_THAT(storage_list_all_account_records(*open()).value(),
                ElementsAre(record("claude", "id-a", "claude"),
                            record("claude", "id-b", "claude@0a1b2c3d", R"({"customName":"Work"})"),
                            record("codex", "id-c", "codex")));
    EXPECT_THAT(storage_list_account_provider_ids(*open()).value(),
                ElementsAre("claude", "claude@0a1b2c3d", "codex"));

    // The upsert alone replaces the provider id and payload of a known identity.
    ASSERT_TRUE(storage_upsert_account_record(*open(), "codex", "id-c", "codex@12345678", "{}"));
    EXPECT_THAT(storage_list_family_account_records(*open(), "codex").value(),
                ElementsAre(FamilyAccountRecord{"id-c", "codex@12345678", "{}"}));
}

TEST_F(Queries, ASaveThatBreaksTheUniqueProviderIdChangesNothing) {
    AppSettings before;
    ASSERT_TRUE(storage_save_settings_and_account_records(*open(), before,
                                                          {record("claude", "id-a", "claude")}));
    AppSettings after;
    after.log_level = LogLevel::Error;
    // A second login of the family given the same provider id.
    auto saved = storage_save_settings_and_account_records(
        *open(), after,
        {record("claude", "id-a", "claude", R"({"customName":"changed"})"),
         record("claude", "id-b", "claude")});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind(), StorageErrorKind::Database);

    EXPECT_EQ(storage_load_app_settings(*open()).value(), before);
    EXPECT_THAT(storage_list_all_account_records(*open()).value(),
                ElementsAre(record("claude", "id-a", "claude")));
}

TEST_F(Queries, AStoredSettingsPayloadThatDoesNotReadIsInvalidCache) {
    ASSERT_TRUE(open());
    RawDb raw(path_);
    ASSERT_EQ(raw.exec("INSERT INTO app_settings VALUES (1, '{\"logLevel\": ')"), "");
    auto loaded = storage_load_app_settings(*open());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind(), StorageErrorKind::InvalidCache);
}

// --- panel height, provider environment -------------------------------------------------------

TEST_F(Queries, PanelHeightsOutsideTheUnsignedRangeLoadAsAbsent) {
    EXPECT_EQ(storage_load_panel_height(*open()).value(), std::nullopt);
    ASSERT_TRUE(storage_save_panel_height(*open(), 4294967295u));
    EXPECT_EQ(storage_load_panel_height(*open()).value(), 4294967295u);

    RawDb raw(path_);
    struct Case {
        const char* stored;
        std::optional<std::uint32_t> loads;
    };
    for (const Case& c :
         {Case{"-1", std::nullopt}, Case{"4294967296", std::nullopt}, Case{"0", 0u}}) {
        ASSERT_EQ(raw.exec(std::string("UPDATE panel_state SET height = ") + c.stored), "");
        EXPECT_EQ(storage_load_panel_height(*open()).value(), c.loads) << c.stored;
    }
    for (const char* not_integer : {"'tall'", "1.5"}) {
        ASSERT_EQ(raw.exec(std::string("UPDATE panel_state SET height = ") + not_integer), "");
        auto loaded = storage_load_panel_height(*open());
        ASSERT_FALSE(loaded) << not_integer;
        EXPECT_EQ(loaded.error().kind(), StorageErrorKind::Database);
    }
    ASSERT_TRUE(storage_clear_panel_height(*open()));
    EXPECT_EQ(storage_load_panel_height(*open()).value(), std::nullopt);
}

TEST_F(Queries, AProviderEnvironmentThatIsNotAnObjectOfTextsIsAbsent) {
    EXPECT_EQ(storage_load_provider_environment(*open()).value(), std::nullopt);
    RawDb raw(path_);
    struct Case {
        const char* payload;
        std::optional<std::map<std::string, std::string>> loads;
    };
    const Case cases[] = {
        {R"({"CLAUDE_CONFIG_DIR":"/x","EMPTY":""})",
         std::map<std::string, std::string>{{"CLAUDE_CONFIG_DIR", "/x"}, {"EMPTY", ""}}},
        {"{} \n", std::map<std::string, std::string>{}},
        {R"(["CLAUDE_CONFIG_DIR"])", std::nullopt},
        {R"({"A":"x","B":1})", std::nullopt},
        {R"({"A":null})", std::nullopt},
        {R"({"A":"x"} trailing)", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(raw.exec("DELETE FROM provider_environment"), "");
        ASSERT_EQ(raw.exec(std::string("INSERT INTO provider_environment VALUES (1, '") +
                           c.payload + "')"),
                  "");
        auto loaded = storage_load_provider_environment(*open());
        ASSERT_TRUE(loaded) << c.payload;
        EXPECT_EQ(*loaded, c.loads) << c.payload;
    }
    ASSERT_EQ(raw.exec("UPDATE provider_environment SET payload = X'7b7d'"), "");
    auto blob = storage_load_provider_environment(*open());
    ASSERT_FALSE(blob);
    EXPECT_EQ(blob.error().kind(), StorageErrorKind::Database);
}

// --- Claude rate-limit pauses -----------------------------------------------------------------

TEST_F(Queries, ARateLimitPauseIsReplacedOnlyByOneThatEndsNoEarlier) {
    const Timestamp t = Timestamp::from_unix_millis(1'780'000'000'000);
    ASSERT_TRUE(storage_record_claude_rate_limit(*open(), "acct", {t, 1}));

    struct Step {
        const char* name;
        std::int64_t offset_ms;
        std::uint8_t count;
        std::int64_t stored_offset_ms;
        std::uint8_t stored_count;
    };
    const Step steps[] = {
        {"1000 ms later replaces both", 1000, 2, 1000, 2},
        {"1000 ms earlier changes nothing", 0, 9, 1000, 2},
        {"the same time replaces the count", 1000, 3, 1000, 3},
    };
    for (const Step& s : steps) {
        const Timestamp retry = Timestamp::from_unix_millis(t.unix_millis() + s.offset_ms);
        ASSERT_TRUE(storage_record_claude_rate_limit(*open(), "acct", {retry, s.count})) << s.name;
        auto pause = storage_load_claude_rate_limit(*open(), "acct");
        ASSERT_TRUE(pause && *pause) << s.name;
        EXPECT_EQ((*pause)->retry_at.unix_millis(), t.unix_millis() + s.stored_offset_ms) << s.name;
        EXPECT_EQ((*pause)->consecutive_limits, s.stored_count) << s.name;
    }

    // Clearing before the retry time keeps the row; at or after it removes it.
    const Timestamp retry = Timestamp::from_unix_millis(t.unix_millis() + 1000);
    ASSERT_TRUE(storage_clear_expired_claude_rate_limit(
        *open(), "acct", Timestamp::from_unix_millis(retry.unix_millis() - 1)));
    EXPECT_TRUE(storage_load_claude_rate_limit(*open(), "acct").value().has_value());
    ASSERT_TRUE(storage_clear_expired_claude_rate_limit(*open(), "acct", retry));
    EXPECT_EQ(storage_load_claude_rate_limit(*open(), "acct").value(), std::nullopt);
}

TEST_F(Queries, StoredRateLimitValuesAreCheckedOnLoad) {
    ASSERT_TRUE(storage_record_claude_rate_limit(*open(), "acct",
                                                 {Timestamp{1'780'000'000, 123'999'999}, 1}));
    RawDb raw(path_);
    EXPECT_EQ(raw.value("SELECT retry_at_ms FROM claude_rate_limits"), "1780000000123")
        << "sub-millisecond part dropped";

    // A negative time floors towards minus infinity.
    ASSERT_EQ(raw.exec("UPDATE claude_rate_limits SET retry_at_ms = -1"), "");
    auto pause = storage_load_claude_rate_limit(*open(), "acct");
    ASSERT_TRUE(pause && *pause);
    EXPECT_EQ((*pause)->retry_at, (Timestamp{-1, 999'000'000}));

    // A time beyond the range of dates is absent; a count above 255 is a failure.
    ASSERT_EQ(raw.exec("UPDATE claude_rate_limits SET retry_at_ms = 9223372036854775807"), "");
    EXPECT_EQ(storage_load_claude_rate_limit(*open(), "acct").value(), std::nullopt);
    ASSERT_EQ(raw.exec("UPDATE claude_rate_limits SET retry_at_ms = 0, consecutive_limits = 300"),
              "");
    auto too_many = storage_load_claude_rate_limit(*open(), "acct");
    ASSERT_FALSE(too_many);
    EXPECT_EQ(too_many.error().kind(), StorageErrorKind::Database);
}

}  // namespace
}  // namespace tallyfern::storage
