#include <gtest/gtest.h>

#include "providers/openrouter/mapper.hpp"

namespace tallyfern::providers::openrouter {
namespace {

using nlohmann::json;

std::optional<double> balance_of(const CreditsMapping& m) {
    return m.balance ? std::optional<double>(m.balance->values.at(0).number) : std::nullopt;
}

TEST(OpenRouterMapper, Credits) {
    struct Case {
        const char* data;
        std::optional<double> used_percent;  // credits window
        std::optional<double> balance;
    };
    const std::vector<Case> cases = {
        {R"({"total_credits": 10, "total_usage": 2.5})", 25.0, 7.5},
        {R"({"total_credits": "10", "total_usage": "2.5"})", 25.0, 7.5},
        {R"({"total_credits": 0, "total_usage": 4})", std::nullopt, 0.0},
        {R"({"total_usage": 4})", std::nullopt, 0.0},
        {R"({"total_credits": "inf", "total_usage": 4})", std::nullopt, 0.0},
        {R"({"total_credits": 10, "total_usage": 12})", 100.0, 0.0},
        {R"({"total_credits": 10, "total_usage": -3})", 0.0, 10.0},
        {R"({"total_credits": -5, "total_usage": 1})", std::nullopt, 0.0},
        {R"({"total_credits": 10})", std::nullopt, std::nullopt},
        {R"({"total_credits": 10, "total_usage": " 2.5"})", std::nullopt, std::nullopt},
        {R"({"total_credits": 10, "total_usage": "NaN"})", std::nullopt, std::nullopt},
        {R"({"total_credits": 10, "total_usage": null})", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        const CreditsMapping m = openrouter_map_credits(json::parse(c.data));
        ASSERT_EQ(m.credits.has_value(), c.used_percent.has_value());
        if (m.credits) {
            EXPECT_DOUBLE_EQ(m.credits->used_percent, *c.used_percent);
        }
        EXPECT_EQ(balance_of(m), c.balance);
    }
    const CreditsMapping full =
        openrouter_map_credits(json::parse(R"({"total_credits": 10, "total_usage": 2.5})"));
    QuotaWindow expected;
    expected.id = "credits";
    expected.label = "Credits";
    expected.used_percent = 25;
    expected.used_value = 2.5;
    expected.limit_value = 10;
    expected.format = QuotaFormat::Dollars;
    EXPECT_EQ(full.credits, expected);
    ASSERT_TRUE(full.balance);
    EXPECT_EQ(full.balance->id, "balance");
    EXPECT_EQ(full.balance->label, "Balance");
    EXPECT_EQ(full.balance->values.at(0).kind, ValueKind::Dollars);
}

TEST(OpenRouterMapper, KeyPeriodsLimitAndPlan) {
    struct Case {
        const char* data;
        std::vector<std::pair<std::string, double>> periods;
        std::optional<double> limit_percent;
        std::optional<std::string> plan;
    };
    const std::vector<Case> cases = {
        {R"({"usage_daily": 1, "usage_weekly": 2, "usage_monthly": 3, "limit": 20,
             "usage": 5, "is_free_tier": true})",
         {{"today", 1}, {"week", 2}, {"month", 3}},
         25.0,
         "Free tier"},
        {R"({"usage_daily": "3.5", "limit": null, "is_free_tier": false})",
         {{"today", 3.5}},
         std::nullopt,
         "Pay as you go"},
        {R"({"usage_daily": " 3.5", "usage_weekly": -2, "limit": 20, "is_free_tier": "yes"})",
         {{"week", 0}},
         0.0,
         std::nullopt},
        {R"({"usage_monthly": "inf", "limit": 0, "usage": 3})", {}, std::nullopt, std::nullopt},
        {R"({"limit": "abc", "usage": 3})", {}, std::nullopt, std::nullopt},
        {R"({"limit": 10, "usage": 30})", {}, 100.0, std::nullopt},
        {R"({"limit": 10, "usage": "x"})", {}, 0.0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        const KeyMapping m = openrouter_map_key(json::parse(c.data));
        std::vector<std::pair<std::string, double>> periods;
        for (const ValueMetric& metric : m.periods) {
            periods.emplace_back(metric.id, metric.values.at(0).number);
        }
        EXPECT_EQ(periods, c.periods);
        ASSERT_EQ(m.key_limit.has_value(), c.limit_percent.has_value());
        if (m.key_limit) {
            EXPECT_EQ(m.key_limit->id, "keyLimit");
            EXPECT_EQ(m.key_limit->label, "Key Limit");
            EXPECT_DOUBLE_EQ(m.key_limit->used_percent, *c.limit_percent);
        }
        EXPECT_EQ(m.plan, c.plan);
    }
    const KeyMapping labels = openrouter_map_key(json::parse(R"({"usage_weekly": 1,
        "usage_monthly": 1})"));
    ASSERT_EQ(labels.periods.size(), 2u);
    EXPECT_EQ(labels.periods[0].label, "This Week");
    EXPECT_EQ(labels.periods[1].label, "This Month");
}

}  // namespace
}  // namespace tallyfern::providers::openrouter
