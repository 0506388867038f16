#include "providers/claude/rate_limit.hpp"

#include <gtest/gtest.h>

#include "storage/snapshot_queries.hpp"
#include "support/temp_home.hpp"
#include "usage/usage_test_support.hpp"

namespace tallyfern::providers::claude {
namespace {

using usage::testing::LogCapture;

constexpr Timestamp kTen{1773136800, 0};  // 2026-03-10T10:00:00Z

Timestamp plus_ms(Timestamp t, std::int64_t ms) {
    return Timestamp::from_unix_millis(t.unix_millis() + ms);
}

TEST(ClaudePause, EscalatesAndHonoursRetryAfter) {
    struct Step {
        std::optional<std::uint64_t> retry_after;
        std::int64_t minutes;  // from the answer time
        std::int64_t extra_seconds;
        std::uint8_t count;
    };
    const Step steps[] = {
        {std::nullopt, 5, 0, 1}, {60, 10, 0, 2},           {std::nullopt, 20, 0, 3},
        {3000, 40, 600, 4},      {std::nullopt, 60, 0, 5}, {std::nullopt, 60, 0, 5},
    };
    std::optional<ClaudeRateLimitPause> held;
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        // A held pause counts even after its retry time has passed.
        const Timestamp answer{kTen.seconds + static_cast<std::int64_t>(i) * 86400, 5};
        const auto pause = claude_next_pause(held, answer, steps[i].retry_after);
        EXPECT_EQ(pause.retry_at,
                  (Timestamp{answer.seconds + steps[i].minutes * 60 + steps[i].extra_seconds, 5}))
            << i;
        EXPECT_EQ(pause.consecutive_limits, steps[i].count) << i;
        held = pause;
    }
    EXPECT_EQ(claude_next_pause(std::nullopt, kTen, 900).retry_at, (Timestamp{kTen.seconds + 900}));
    // Too large, or past the times that can be stored: the schedule alone.
    const std::uint64_t huge_values[] = {9'223'372'036'854'776ull,
                                         std::numeric_limits<std::uint64_t>::max(),
                                         9'223'372'036'854'000ull};
    for (std::uint64_t huge : huge_values) {
        EXPECT_EQ(claude_next_pause(std::nullopt, kTen, huge).retry_at,
                  (Timestamp{kTen.seconds + 300}))
            << huge;
    }
}

TEST(ClaudePause, Messages) {
    struct Case {
        std::int64_t remaining_ms;
        const char* text;
    };
    const Case cases[] = {
        {300000, "Retrying in about 5 minutes"}, {60000, "Retrying in about 1 minute"},
        {60001, "Retrying in about 2 minutes"},  {30000, "Retrying in about 1 minute"},
        {-5000, "Retrying in about 1 minute"},   {1, "Retrying in about 1 minute"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(claude_paused_message(kTen, plus_ms(kTen, c.remaining_ms), false), c.text);
    }
    EXPECT_EQ(claude_paused_message(kTen, plus_ms(kTen, 600000), true),
              "Showing the last successful limits \u00b7 Retrying in about 10 minutes");
}

struct PausedSnapshot : ::testing::Test {
    tallyfern::testing::TempDir dir;
    storage::StorageHandle storage = [this] {
        auto opened = storage::storage_open_database(dir.path() / "tallyfern.db");
        EXPECT_TRUE(opened);
        return std::move(*opened);
    }();
    LogCapture log;

    static ProviderSnapshot local() {
        ProviderSnapshot s;
        s.provider_id = "claude";
        s.plan = "Max";
        s.usage.unknown_models = {"local-model"};
        s.warnings = {"local warning"};
        s.refreshed_at = kTen;
        return s;
    }
    static ProviderSnapshot saved(bool with_quota) {
        ProviderSnapshot s;
        s.provider_id = "claude";
        s.plan = "Pro";
        if (with_quota) {
            QuotaWindow q;
            q.id = "session";
            q.label = "Session";
            q.used_percent = 40;
            s.quotas.push_back(q);
        }
        s.notices = {ProviderNotice{"old", "Old", "old", NoticeTone::Info}};
        s.refreshed_at = Timestamp{kTen.seconds - 3600};
        return s;
    }
};

TEST_F(PausedSnapshot, SavedLimitsOrTheLocalSnapshot) {
    const Timestamp retry{kTen.seconds + 300};
    std::optional<ProviderSnapshot> last;
    // Nothing saved: the local snapshot with the notice, no prefix.
    auto shown =
        claude_paused_snapshot(*storage, "claude", std::string("key"), last, local(), kTen, retry);
    ASSERT_EQ(shown.notices.size(), 1u);
    EXPECT_EQ(shown.notices[0].id, "rateLimited");
    EXPECT_EQ(shown.notices[0].title, "Live usage paused");
    EXPECT_EQ(shown.notices[0].message, "Retrying in about 5 minutes");
    EXPECT_EQ(shown.notices[0].tone, NoticeTone::Warning);
    EXPECT_EQ(shown.plan, "Max");

    // A stored snapshot without limits is not used.
    ASSERT_TRUE(
        storage::storage_save_provider_snapshot(*storage, saved(false), std::string("key")));
    shown =
        claude_paused_snapshot(*storage, "claude", std::string("key"), last, local(), kTen, retry);
    EXPECT_FALSE(last);
    EXPECT_TRUE(shown.quotas.empty());

    ASSERT_TRUE(storage::storage_save_provider_snapshot(*storage, saved(true), std::string("key")));
    // Without an identity key the database is not read.
    shown = claude_paused_snapshot(*storage, "claude", std::nullopt, last, local(), kTen, retry);
    EXPECT_TRUE(shown.quotas.empty());
    shown =
        claude_paused_snapshot(*storage, "claude", std::string("key"), last, local(), kTen, retry);
    ASSERT_TRUE(last);
    EXPECT_EQ(shown.quotas.size(), 1u);
    EXPECT_EQ(shown.plan, "Pro");
    EXPECT_EQ(shown.refreshed_at, saved(true).refreshed_at);
    EXPECT_EQ(shown.usage, local().usage);
    EXPECT_EQ(shown.warnings, local().warnings);
    ASSERT_EQ(shown.notices.size(), 1u);
    EXPECT_EQ(shown.notices[0].message,
              "Showing the last successful limits \u00b7 Retrying in about 5 minutes");
}

TEST_F(PausedSnapshot, PauseRowSurvivesReopeningAndNeverMovesBack) {
    const ClaudeRateLimitPause pause{Timestamp{kTen.seconds + 600, 0}, 2};
    claude_save_pause(*storage, "key", pause);
    claude_save_pause(*storage, "key", ClaudeRateLimitPause{Timestamp{kTen.seconds + 60}, 1});
    storage.reset();
    auto reopened = storage::storage_open_database(dir.path() / "tallyfern.db");
    ASSERT_TRUE(reopened);
    EXPECT_EQ(claude_load_pause(**reopened, std::string("key")), pause);
    EXPECT_EQ(claude_load_pause(**reopened, std::nullopt), std::nullopt);
    claude_clear_pause(**reopened, "key", kTen);  // not yet expired
    EXPECT_EQ(claude_load_pause(**reopened, std::string("key")), pause);
    claude_clear_pause(**reopened, "key", pause.retry_at);
    EXPECT_EQ(claude_load_pause(**reopened, std::string("key")), std::nullopt);
    EXPECT_EQ(log.count({"Claude"}), 0);
}

}  // namespace
}  // namespace tallyfern::providers::claude
