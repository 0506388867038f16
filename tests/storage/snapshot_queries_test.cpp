#include "storage/snapshot_queries.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "storage/raw_db.hpp"
#include "support/temp_home.hpp"

namespace tallyfern::storage {
namespace {

using tallyfern::testing::RawDb;
using tallyfern::testing::TempDir;
using ::testing::ElementsAre;

QuotaWindow window(std::string id, QuotaFormat format, std::optional<std::string> unit) {
    QuotaWindow w;
    w.id = std::move(id);
    w.label = w.id;
    w.used_percent = 40;
    w.period_seconds = 18000;
    w.format = format;
    w.unit = std::move(unit);
    return w;
}

DailyUsage day(std::string date, std::uint64_t tokens, std::optional<double> cost, bool complete) {
    return DailyUsage{std::move(date), tokens, cost, complete};
}

ProviderSnapshot snapshot(std::string provider, std::vector<DailyUsage> daily = {}) {
    ProviderSnapshot s;
    s.provider_id = std::move(provider);
    s.plan = "Pro";
    s.quotas.push_back(window("session", QuotaFormat::Percent, std::nullopt));
    s.usage.daily = std::move(daily);
    s.refreshed_at = Timestamp{1'780'000'000, 0};
    return s;
}

class SnapshotStore : public ::testing::Test {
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

TEST_F(SnapshotStore, TheIdentityRuleDecidesWhichStoredSnapshotLoads) {
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        SnapshotIdentity identity;
        bool loads;
    };
    const Case cases[] = {
        {"NULL, not tracked", std::nullopt, SnapshotNotTracked{}, true},
        {"NULL, any account", std::nullopt, SnapshotAnyAccount{}, true},
        {"NULL, an account", std::nullopt, SnapshotAccount{"abc"}, false},
        {"NULL, an empty account key", std::nullopt, SnapshotAccount{""}, false},
        {"NULL, untrusted", std::nullopt, SnapshotUntrusted{}, false},
        {"abc, same account", "abc", SnapshotAccount{"abc"}, true},
        {"abc, any account", "abc", SnapshotAnyAccount{}, true},
        {"abc, other account", "abc", SnapshotAccount{"abd"}, false},
        {"abc, differing case", "abc", SnapshotAccount{"ABC"}, false},
        {"abc, not tracked", "abc", SnapshotNotTracked{}, false},
        {"abc, untrusted", "abc", SnapshotUntrusted{}, false},
        {"empty text, not tracked", "", SnapshotNotTracked{}, false},
        {"empty text, empty account key", "", SnapshotAccount{""}, true},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(storage_save_provider_snapshot(*open(), snapshot("claude"), c.stored));
        auto loaded = storage_load_provider_snapshot(*open(), "claude", c.identity);
        ASSERT_TRUE(loaded) << c.name;
        EXPECT_EQ(loaded->has_value(), c.loads) << c.name;
    }
    // A refused row stays stored.
    ASSERT_TRUE(storage_save_provider_snapshot(*open(), snapshot("claude"), "abc"));
    auto refused = storage_load_provider_snapshot(*open(), "claude", SnapshotUntrusted{});
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->has_value());
    RawDb raw(path_);
    EXPECT_THAT(raw.rows("SELECT provider_id, identity_key FROM provider_snapshots"),
                ElementsAre(ElementsAre("claude", "abc")));
    // An unknown provider has no row.
    auto none = storage_load_provider_snapshot(*open(), "codex", SnapshotAnyAccount{});
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
}

TEST_F(SnapshotStore, RoundTripRepairsCountWindowsWithoutAUnit) {
    ProviderSnapshot s = snapshot("cursor", {day("2026-05-27", 10, 0.25, true)});
    s.quotas = {window("requests", QuotaFormat::Count, std::nullopt),
                window("credits", QuotaFormat::Count, "credits"),
                window("blank", QuotaFormat::Count, ""),
                window("spend", QuotaFormat::Dollars, std::nullopt)};
    ASSERT_TRUE(storage_save_provider_snapshot(*open(), s, std::nullopt));

    auto loaded = storage_load_provider_snapshot(*open(), "cursor", SnapshotNotTracked{});
    ASSERT_TRUE(loaded && *loaded);
    const auto& quotas = (*loaded)->quotas;
    ASSERT_EQ(quotas.size(), 4u);
    EXPECT_EQ(quotas[0].unit, "requests");
    EXPECT_EQ(quotas[1].unit, "credits");
    EXPECT_EQ(quotas[2].unit, "") << "an empty unit is a value";
    EXPECT_EQ(quotas[3].unit, std::nullopt);
    // Everything else comes back as saved.
    ProviderSnapshot expected = s;
    expected.quotas[0].unit = "requests";
    EXPECT_EQ(**loaded, expected);
}

TEST_F(SnapshotStore, SavingReplacesTheDailyRowsAndWritesTheRefreshTimeWithAnOffset) {
    auto storage = open();
    ASSERT_TRUE(storage_save_provider_snapshot(
        *storage,
        snapshot("codex",
                 {day("2026-05-25", 1, 0.1, true), day("2026-05-26", 2, std::nullopt, false),
                  day("2026-05-27", 3, 0.3, true)}),
        "acct"));
    ASSERT_TRUE(storage_save_provider_snapshot(
        *storage, snapshot("claude", {day("2026-05-27", 7, 1.0, true)}), std::nullopt));
    ProviderSnapshot fewer = snapshot(
        "codex", {day("2026-05-27", 30, std::nullopt, false), day("2026-05-28", 40, 0.5, true)});
    fewer.refreshed_at = Timestamp{1'780'000'000, 250'000'000};
    ASSERT_TRUE(storage_save_provider_snapshot(*open(), fewer, "acct"));

    RawDb raw(path_);
    EXPECT_THAT(raw.rows("SELECT date, tokens, estimated_cost_usd, estimate_complete FROM "
                         "daily_usage WHERE provider_id = 'codex' ORDER BY date"),
                ElementsAre(ElementsAre("2026-05-27", "30", "NULL", "0"),
                            ElementsAre("2026-05-28", "40", "0.5", "1")));
    EXPECT_EQ(raw.value("SELECT count(*) FROM daily_usage WHERE provider_id = 'claude'"), "1");
    EXPECT_EQ(raw.value("SELECT refreshed_at FROM provider_snapshots WHERE provider_id = 'codex'"),
              "2026-05-28T20:26:40.250+00:00");
    EXPECT_EQ(raw.value("SELECT refreshed_at FROM provider_snapshots WHERE provider_id = 'claude'"),
              "2026-05-28T20:26:40+00:00");
}

TEST_F(SnapshotStore, AFailedSaveLeavesThePreviousSnapshotAndDaysInPlace) {
    ASSERT_TRUE(storage_save_provider_snapshot(
        *open(), snapshot("grok", {day("2026-05-01", 5, 0.5, true)}), "old"));

    ProviderSnapshot duplicate_dates = snapshot("grok", {day("2026-05-02", 1, std::nullopt, true),
                                                         day("2026-05-02", 2, std::nullopt, true)});
    duplicate_dates.plan = "New plan";
    auto saved = storage_save_provider_snapshot(*open(), duplicate_dates, "new");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind(), StorageErrorKind::Database);

    auto loaded = storage_load_provider_snapshot(*open(), "grok", SnapshotAccount{"old"});
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ((*loaded)->plan, "Pro");
    RawDb raw(path_);
    EXPECT_THAT(raw.rows("SELECT date, tokens FROM daily_usage"),
                ElementsAre(ElementsAre("2026-05-01", "5")));
}

TEST_F(SnapshotStore, AStoredPayloadThatDoesNotReadIsInvalidCache) {
    ASSERT_TRUE(open());
    const std::string valid = write_provider_snapshot(snapshot("kimi"));
    std::string without_warnings = valid;
    without_warnings.replace(without_warnings.find("\"warnings\":[],"), 14, "");
    struct Case {
        const char* name;
        std::string payload;
    };
    const Case cases[] = {
        {"not JSON", "{not json"},
        {"a required key missing", without_warnings},
        {"text after the value", valid + " x"},
    };
    RawDb raw(path_);
    for (const Case& c : cases) {
        ASSERT_EQ(raw.exec("DELETE FROM provider_snapshots"), "");
        ASSERT_EQ(raw.exec("INSERT INTO provider_snapshots VALUES ('kimi', '" + c.payload +
                           "', 'x', NULL)"),
                  "");
        auto loaded = storage_load_provider_snapshot(*open(), "kimi", SnapshotNotTracked{});
        ASSERT_FALSE(loaded) << c.name;
        EXPECT_EQ(loaded.error().kind(), StorageErrorKind::InvalidCache) << c.name;
        EXPECT_EQ(loaded.error().display_text(), "Cached Tallyfern data is invalid") << c.name;
    }
    // Trailing white space is fine; the row was never deleted.
    ASSERT_EQ(raw.exec("UPDATE provider_snapshots SET payload = '" + valid + " \n'"), "");
    auto loaded = storage_load_provider_snapshot(*open(), "kimi", SnapshotNotTracked{});
    ASSERT_TRUE(loaded && *loaded);

    // A payload that is not text at all is a database failure.
    ASSERT_EQ(raw.exec("UPDATE provider_snapshots SET payload = X'7b7d'"), "");
    auto wrong_type = storage_load_provider_snapshot(*open(), "kimi", SnapshotNotTracked{});
    ASSERT_FALSE(wrong_type);
    EXPECT_EQ(wrong_type.error().kind(), StorageErrorKind::Database);
}

}  // namespace
}  // namespace tallyfern::storage
