#include <gtest/gtest.h>

#include "providers/minimax/mapper.hpp"

namespace tallyfern::providers::minimax {
namespace {

using nlohmann::json;

json general(json members) {
    json entry = {{"model_name", "general"},
                  {"current_interval_remaining_percent", 40},
                  {"current_weekly_remaining_percent", 90}};
    if (members.is_object()) {
        entry.update(members);
    }
    return entry;
}

TEST(MiniMaxMapper, Windows) {
    struct Case {
        const char* name;
        json entry;
        MiniMaxWindow which;
        std::optional<double> used;  // none: Unavailable
        std::string label = "";
    };
    const std::vector<Case> cases = {
        {"session remaining 40", general({}), MiniMaxWindow::Session, 60.0, "Session"},
        {"session remaining 0", general({{"current_interval_remaining_percent", 0}}),
         MiniMaxWindow::Session, 100.0, "Session"},
        {"session remaining 120", general({{"current_interval_remaining_percent", 120}}),
         MiniMaxWindow::Session, std::nullopt},
        {"session remaining negative", general({{"current_interval_remaining_percent", -1}}),
         MiniMaxWindow::Session, std::nullopt},
        {"session remaining text", general({{"current_interval_remaining_percent", " 25 "}}),
         MiniMaxWindow::Session, 75.0, "Session"},
        {"session remaining missing", json{{"model_name", "general"}}, MiniMaxWindow::Session,
         std::nullopt},
        {"boost 1500, remaining 120",
         general({{"weekly_boost_permille", 1500}, {"current_weekly_remaining_percent", 120}}),
         MiniMaxWindow::Weekly, 20.0, "Weekly"},
        {"no boost, remaining 120", general({{"current_weekly_remaining_percent", 120}}),
         MiniMaxWindow::Weekly, std::nullopt},
        {"boost inf counts as none",
         general({{"weekly_boost_permille", "inf"}, {"current_weekly_remaining_percent", 120}}),
         MiniMaxWindow::Weekly, std::nullopt},
        {"boost 500, remaining 50",
         general({{"weekly_boost_permille", 500}, {"current_weekly_remaining_percent", 50}}),
         MiniMaxWindow::Weekly, 0.0, "Weekly"},
        {"boost 0, remaining 0",
         general({{"weekly_boost_permille", 0}, {"current_weekly_remaining_percent", 0}}),
         MiniMaxWindow::Weekly, 0.0, "Weekly"},
        {"unlimited session",
         general({{"current_interval_status", 3}, {"current_interval_remaining_percent", 500}}),
         MiniMaxWindow::Session, 0.0, "Session (Unlimited)"},
        {"status 3.9 is 3",
         general({{"current_weekly_status", "3.9"}, {"current_weekly_remaining_percent", "bad"}}),
         MiniMaxWindow::Weekly, 0.0, "Weekly (Unlimited)"},
        {"status 2 is metered", general({{"current_interval_status", 2}}), MiniMaxWindow::Session,
         60.0, "Session"},
        {"status 65538 clamps to 65535", general({{"current_interval_status", 65538}}),
         MiniMaxWindow::Session, 60.0, "Session"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto window = minimax_map_remains(c.entry, c.which);
        ASSERT_EQ(window.has_value(), c.used.has_value());
        if (window) {
            EXPECT_DOUBLE_EQ(window->used_percent, *c.used);
            EXPECT_EQ(window->label, c.label);
        } else {
            EXPECT_EQ(window.error().variant, MiniMaxError::Unavailable);
        }
    }
}

TEST(MiniMaxMapper, PeriodsAndResets) {
    struct Case {
        json members;
        std::uint64_t period;
        std::optional<std::int64_t> reset_millis;
    };
    const std::vector<Case> cases = {
        {{{"start_time", 1'700'000'000'000}, {"end_time", 1'700'018'000'000}},
         18'000,
         1'700'018'000'000},
        {{{"start_time", "1700000000000"}, {"end_time", " 1700000999999 "}},
         999,
         1'700'000'999'999},
        {{{"start_time", 1'700'018'000'000}, {"end_time", 1'700'000'000'000}},
         18'000,
         1'700'000'000'000},
        {{{"end_time", 1'700'018'000'000}}, 18'000, 1'700'018'000'000},
        {{{"start_time", 0}, {"end_time", "inf"}}, 18'000, std::nullopt},
        {{{"current_interval_status", 3}, {"start_time", 0}, {"end_time", 3'600'000}},
         18'000,
         3'600'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.members.dump());
        const auto window = minimax_map_remains(general(c.members), MiniMaxWindow::Session);
        ASSERT_TRUE(window);
        EXPECT_EQ(window->period_seconds, c.period);
        ASSERT_EQ(window->resets_at.has_value(), c.reset_millis.has_value());
        if (c.reset_millis) {
            EXPECT_EQ(window->resets_at->unix_millis(), *c.reset_millis);
        }
    }
    const auto weekly = minimax_map_remains(general({}), MiniMaxWindow::Weekly);
    ASSERT_TRUE(weekly);
    EXPECT_EQ(weekly->period_seconds, 604'800u);
    EXPECT_EQ(weekly->format, QuotaFormat::Percent);
    EXPECT_FALSE(weekly->used_value);
}

TEST(MiniMaxMapper, Envelope) {
    const json ok_entry = general({});
    struct Case {
        const char* name;
        json body;
        std::optional<MiniMaxError::Variant> error;
    };
    const std::vector<Case> cases = {
        {"status 0",
         {{"base_resp", {{"status_code", 0}}}, {"model_remains", {ok_entry}}},
         std::nullopt},
        {"no envelope", {{"model_remains", {ok_entry}}}, std::nullopt},
        {"status text",
         {{"base_resp", {{"status_code", " 0 "}}}, {"model_remains", {ok_entry}}},
         std::nullopt},
        {"no token plan",
         {{"base_resp", {{"status_code", 1004}, {"status_msg", "User has NO TOKEN PLAN active"}}},
          {"model_remains", {ok_entry}}},
         MiniMaxError::NoTokenPlan},
        {"error without message",
         {{"base_resp", {{"status_code", 1004}}}},
         MiniMaxError::Unavailable},
        {"other error",
         {{"base_resp", {{"status_code", "2013"}, {"status_msg", "invalid params"}}}},
         MiniMaxError::Unavailable},
        {"status inf lets the answer through",
         {{"base_resp", {{"status_code", "inf"}}}, {"model_remains", {ok_entry}}},
         std::nullopt},
        {"no array", {{"model_remains", ok_entry}}, MiniMaxError::Unavailable},
        {"only General",
         {{"model_remains", {general({{"model_name", "General"}})}}},
         MiniMaxError::Unavailable},
        {"weekly broken",
         {{"model_remains", {general({{"current_weekly_remaining_percent", 101}})}}},
         MiniMaxError::Unavailable},
        {"not JSON", nullptr, MiniMaxError::Unavailable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto plan = minimax_check_envelope(c.body);
        ASSERT_EQ(plan.has_value(), !c.error.has_value());
        if (!plan) {
            EXPECT_EQ(plan.error().variant, *c.error);
        }
    }
    const auto plan = minimax_check_envelope(
        json{{"model_remains",
              {general({{"model_name", "speech"}, {"current_interval_remaining_percent", 1}}),
               general({{"current_interval_remaining_percent", 10}}),
               general({{"current_interval_remaining_percent", 20}})}}});
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->plan, "Token Plan");
    ASSERT_EQ(plan->quotas.size(), 2u);
    EXPECT_EQ(plan->quotas[0].id, "session");
    EXPECT_DOUBLE_EQ(plan->quotas[0].used_percent, 90) << "the first general entry counts";
    EXPECT_EQ(plan->quotas[1].id, "weekly");
}

}  // namespace
}  // namespace tallyfern::providers::minimax
