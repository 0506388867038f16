#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "codex/local_usage_fixture.hpp"
#include "storage/raw_db.hpp"
#include "storage/snapshot_queries.hpp"

namespace tallyfern::providers::codex {
namespace {

namespace fs = std::filesystem;

// 2026-03-10T12:00:00Z
constexpr Timestamp kNow = Timestamp::from_unix_seconds(1773144000);

TEST(CodexLocalRoots, CodexHomeList) {
    struct Case {
        std::optional<std::string> codex_home;
        std::vector<std::string> roots;  // below the home when relative
    };
    const Case cases[] = {
        {std::nullopt, {".codex"}},
        {"   ", {".codex"}},
        {" ~/work/cx , ,~ ", {"work/cx", ""}},
        {"~\\win,~x", {"win", "@~x"}},
        {"/srv/a,/srv/a", {"@/srv/a", "@/srv/a"}},
    };
    for (const Case& c : cases) {
        CodexLocalFixture f;
        if (c.codex_home) {
            f.variables().set("CODEX_HOME", *c.codex_home);
        }
        std::vector<fs::path> expected;
        for (const std::string& root : c.roots) {
            expected.push_back(root.starts_with('@') ? fs::path(root.substr(1))
                               : root.empty()        ? f.home().path()
                                                     : f.home().path() / root);
        }
        EXPECT_EQ(codex_local_usage_roots(f.environment()), expected)
            << c.codex_home.value_or("(unset)");
    }
    EXPECT_EQ(codex_expand_root_entry("  ", "/h"), std::nullopt);
}

TEST(CodexLocalFiles, FoldersAndFilesAreTakenOnce) {
    CodexLocalFixture f;
    const auto a = f.write("a/sessions/2026/03/01/one.jsonl", "");
    f.write("a/archived_sessions/2026/03/01/one.jsonl", "");
    const auto moved = f.write("a/archived_sessions/two.jsonl", "");
    f.write("a/sessions/upper.JSONL", "");
    f.write("a/sessions/plain.json", "");
    const auto target = f.write("elsewhere/linked.jsonl", "");
    fs::create_symlink(target, f.home().path() / "a/sessions/linked.jsonl");
    const auto flat = f.write("b/three.jsonl", "");
    f.variables().set("CODEX_HOME", "~/a,~/b,~/a");
    EXPECT_EQ(codex_session_log_files(codex_local_usage_roots(f.environment())),
              (std::vector<fs::path>{a, moved, flat}));
}

TEST(CodexLocalUsage, PricesEachEventTheCodexWay) {
    struct Case {
        std::string name;
        std::string model;
        std::uint64_t input;
        std::uint64_t cached;
        std::uint64_t output;
        bool fast;
        double cost;
    };
    const Case cases[] = {
        {"above 272000", "gpt-5.4", 300000, 0, 1000, false, 1.5 + 0.0225},
        {"at 272000", "gpt-5.4", 272000, 0, 1000, false, 0.68 + 0.015},
        {"cached counts towards the context", "gpt-5.4", 300000, 100000, 0, false,
         (200000 * 5.0 + 100000 * 0.5) / 1e6},
        {"dashed date", "gpt-5.4-2026-03-05", 300000, 0, 0, false, 1.5},
        {"eight-digit date", "gpt-5.4-20260305", 300000, 0, 0, false, 1.5},
        {"gpt-5.5 fast", "gpt-5.5", 1000, 0, 0, true, 0.005 * 2.5},
        {"multiplier 1.0 counts as 2", "plain-1", 1000, 0, 0, true, 0.002},
        {"-fast suffix with a priced base", "plain-1-fast", 1000, 0, 0, false, 0.002},
        {"derived cache read at input price", "derived-1", 1000, 500, 0, false, 0.001},
        {"stated cache read", "plain-1", 1000, 500, 0, false, 0.00055},
    };
    for (const Case& c : cases) {
        CodexLocalFixture f;
        f.write(".codex/sessions/s.jsonl", codex_session("2026-03-10T08:00:00Z", c.model, c.input,
                                                         c.cached, c.output, c.fast));
        const auto history = f.collect(kNow);
        ASSERT_TRUE(history) << c.name;
        ASSERT_TRUE(history->today) << c.name;
        EXPECT_NEAR(history->today->estimated_cost_usd.value_or(-1), c.cost, 1e-9) << c.name;
        EXPECT_EQ(history->today->tokens, c.input + c.output) << c.name;
    }
}

TEST(CodexLocalUsage, AutoReviewIsPricedByItsUtcDateAndCountedOnItsLocalDay) {
    CodexLocalFixture f;
    f.set_zone_offset_hours(2);
    f.write(".codex/sessions/s.jsonl",
            codex_session("2026-03-04T23:30:00Z", "codex-auto-review", 1000));
    const auto history = f.collect(kNow);
    ASSERT_TRUE(history);
    ASSERT_EQ(history->daily.size(), 1u);
    EXPECT_EQ(history->daily[0].date, "2026-03-05");
    EXPECT_NEAR(history->daily[0].estimated_cost_usd.value_or(0), 0.00175, 1e-12)
        << "gpt-5.3-codex, not the gpt-5.4 of the local date";
    ASSERT_TRUE(history->last_30_days && history->last_30_days->model_breakdown);
    EXPECT_EQ(history->last_30_days->model_breakdown->models.at(0).model, "codex-auto-review");

    EXPECT_EQ(codex_auto_review_model(Timestamp::from_unix_seconds(1776902400)), "gpt-5.5");
    EXPECT_EQ(codex_auto_review_model(Timestamp::from_unix_seconds(1776902399)), "gpt-5.4");
    EXPECT_EQ(codex_auto_review_model(Timestamp::from_unix_seconds(0)), "gpt-5");
}

TEST(CodexLocalUsage, DuplicatesUnpricedModelsWindowAndPi) {
    CodexLocalFixture f;
    const std::string same = codex_session("2026-03-09T08:00:00Z", "plain-1", 1000);
    f.write(".codex/sessions/2026/03/09/s.jsonl",
            same + codex_session("2026-03-09T09:00:00Z", "mystery", 40) +
                codex_session("2026-03-09T09:30:00Z", "silent", 0, 0, 0) +
                codex_session("2026-02-01T09:30:00Z", "plain-1", 7));
    f.write(".codex/archived_sessions/s.jsonl", same);
    auto history = f.collect(kNow);
    ASSERT_TRUE(history);
    ASSERT_TRUE(history->yesterday);
    EXPECT_EQ(history->yesterday->tokens, 1000u) << "the archived copy counts once";
    EXPECT_EQ(history->unknown_models, std::vector<std::string>{"mystery"});
    ASSERT_EQ(history->daily.size(), 1u) << "February is outside the 31 days";
    ASSERT_TRUE(history->yesterday->model_breakdown);
    EXPECT_EQ(history->yesterday->model_breakdown->source_note, kCodexLocalUsageNote);

    f.write(
        "pi-agent/sessions/p.jsonl",
        R"({"type":"message","id":"p1","timestamp":"2026-03-09T10:00:00Z","message":{"role":"assistant","provider":"openai-codex","model":"plain-1","usage":{"input":500,"output":0,"totalTokens":500}}})"
        "\n");
    history = f.collect(kNow);
    ASSERT_TRUE(history && history->yesterday);
    EXPECT_EQ(history->yesterday->tokens, 1500u);
    EXPECT_EQ(history->yesterday->model_breakdown->source_note, kCodexAndPiLocalUsageNote);

    // Rows of files that are gone are pruned.
    fs::remove(f.home().path() / ".codex/archived_sessions/s.jsonl");
    ASSERT_TRUE(f.collect(kNow));
    testing::RawDb raw(f.database_path());
    EXPECT_EQ(raw.value("SELECT COUNT(*) FROM log_file_cache WHERE provider_id = 'codex'"), "1");
}

TEST(CodexLocalUsage, ABrokenCacheShowsTheSavedHistoryWithAWarning) {
    CodexLocalFixture f;
    f.write(".codex/sessions/s.jsonl", codex_session("2026-03-10T08:00:00Z", "plain-1", 1000));
    ProviderSnapshot saved;
    saved.provider_id = "codex";
    saved.usage.daily.push_back(DailyUsage{"2026-03-01", 77, 0.5, true});
    ASSERT_TRUE(storage::storage_save_provider_snapshot(*f.storage(), saved, "key-1"));
    ASSERT_EQ(testing::RawDb(f.database_path()).exec("DROP TABLE log_file_cache"), "");

    const LocalUsageContext context{*f.storage(), kNow, f.prices(), f.system()};
    std::vector<std::string> warnings;
    const auto history = refresh_codex_local_usage(*f.storage(), "codex", SnapshotAccount{"key-1"},
                                                   "Codex", context, warnings);
    EXPECT_EQ(history.daily, saved.usage.daily);
    EXPECT_EQ(warnings, std::vector<std::string>{
                            "Local Codex usage history could not be refreshed; cached history is "
                            "shown when available."});

    warnings.clear();
    const auto other = refresh_codex_local_usage(*f.storage(), "codex", SnapshotAccount{"key-2"},
                                                 "Codex", context, warnings);
    EXPECT_EQ(other, UsageHistory{}) << "another account's history is not shown";
    EXPECT_EQ(warnings.size(), 1u);
}

}  // namespace
}  // namespace tallyfern::providers::codex
