#include <gtest/gtest.h>

#include "providers/cursor/mapper.hpp"

namespace tallyfern::providers::cursor {
namespace {

nlohmann::json parse(std::string_view text) {
    return nlohmann::json::parse(text);
}

const QuotaWindow* window(const CursorMapping& m, std::string_view id) {
    for (const auto& w : m.quotas) {
        if (w.id == id) {
            return &w;
        }
    }
    return nullptr;
}
const ValueMetric* value(const CursorMapping& m, std::string_view id) {
    for (const auto& v : m.value_metrics) {
        if (v.id == id) {
            return &v;
        }
    }
    return nullptr;
}

TEST(CursorCurrentPeriod, TotalWindowShapes) {
    struct Case {
        std::string label;
        std::string usage;
        std::optional<std::string> plan;
        double percent;
        std::optional<double> used_value;  // dollars, team shape only
        std::optional<double> limit_value;
    };
    const std::vector<Case> cases = {
        {"individual", R"({"planUsage": {"limit": 2000, "remaining": 500}})", std::nullopt, 75,
         std::nullopt, std::nullopt},
        {"team by plan", R"({"planUsage": {"limit": 2000, "remaining": 500}})", "  Team ", 75, 15,
         20},
        {"team by limitType", R"({"planUsage": {"limit": 2000, "totalSpend": 500},
            "spendLimitUsage": {"limitType": "TEAM"}})",
         std::nullopt, 25, 5, 20},
        {"team by pooled limit", R"({"planUsage": {"limit": 1000, "totalSpend": 100},
            "spendLimitUsage": {"pooledLimit": 1}})",
         std::nullopt, 10, 1, 10},
        {"numbers as text", R"({"planUsage": {"limit": "1000", "totalSpend": "250"}})",
         std::nullopt, 25, std::nullopt, std::nullopt},
        {"negative spend", R"({"planUsage": {"limit": 1000, "totalSpend": -30}})", std::nullopt, 0,
         std::nullopt, std::nullopt},
        {"percent given wins", R"({"planUsage": {"limit": 1000, "totalSpend": 100,
            "totalPercentUsed": 140}})",
         std::nullopt, 100, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        auto mapped = map_cursor_current_period(parse(c.usage), c.plan, std::nullopt, 0);
        ASSERT_TRUE(mapped) << c.label;
        const QuotaWindow* usage = window(*mapped, "usage");
        ASSERT_NE(usage, nullptr) << c.label;
        EXPECT_EQ(usage->label, "Total usage");
        EXPECT_DOUBLE_EQ(usage->used_percent, c.percent) << c.label;
        EXPECT_EQ(usage->used_value, c.used_value) << c.label;
        EXPECT_EQ(usage->limit_value, c.limit_value) << c.label;
        EXPECT_EQ(usage->format, c.used_value ? QuotaFormat::Dollars : QuotaFormat::Percent);
        EXPECT_EQ(usage->period_seconds, kDefaultPeriodSeconds);
    }
}

TEST(CursorCurrentPeriod, Failures) {
    struct Case {
        std::string usage;
        std::optional<std::string> plan;
        std::string message;
    };
    const std::vector<Case> cases = {
        {R"({})", std::nullopt, "No active Cursor subscription."},
        {R"({"planUsage": {"limit": 1}, "enabled": false})", std::nullopt,
         "No active Cursor subscription."},
        {R"({"planUsage": 5})", std::nullopt, "No active Cursor subscription."},
        {R"({"planUsage": {"remaining": 5}})", std::nullopt,
         "Total usage limit missing from API response."},
        {R"({"planUsage": {"totalPercentUsed": 40}})", "team",
         "Cursor request-based usage data unavailable. Try again later."},
    };
    for (const Case& c : cases) {
        auto mapped = map_cursor_current_period(parse(c.usage), c.plan, std::nullopt, 0);
        ASSERT_FALSE(mapped) << c.usage;
        EXPECT_EQ(cursor_error_message(mapped.error()), c.message) << c.usage;
    }
}

TEST(CursorCurrentPeriod, CycleOnDemandCreditsAndPlan) {
    auto mapped = map_cursor_current_period(
        parse(R"({"planUsage": {"totalPercentUsed": 10, "autoPercentUsed": "20",
                                "apiPercentUsed": 130},
                  "billingCycleStart": 1767225600000, "billingCycleEnd": 1769904000500,
                  "spendLimitUsage": {"individualLimit": 5000, "individualUsed": 1250}})"),
        "Pro   Plus\n",
        parse(R"({"hasCreditGrants": true, "totalCents": 10000, "usedCents": 2500})"), 500);
    ASSERT_TRUE(mapped);
    ASSERT_EQ(mapped->quotas.size(), 4u);
    EXPECT_EQ(mapped->quotas[1].id, "auto");
    EXPECT_DOUBLE_EQ(mapped->quotas[1].used_percent, 20);
    EXPECT_EQ(mapped->quotas[2].id, "api");
    EXPECT_DOUBLE_EQ(mapped->quotas[2].used_percent, 100);
    EXPECT_EQ(mapped->quotas[0].resets_at, Timestamp::from_unix_millis(1'769'904'000'500));
    EXPECT_EQ(mapped->quotas[0].period_seconds, 2'678'400u);
    const QuotaWindow* on_demand = window(*mapped, "onDemand");
    ASSERT_NE(on_demand, nullptr);
    EXPECT_EQ(on_demand->used_value, 12.5);
    EXPECT_EQ(on_demand->limit_value, 50);
    EXPECT_DOUBLE_EQ(on_demand->used_percent, 25);
    EXPECT_FALSE(on_demand->resets_at);
    ASSERT_NE(value(*mapped, "credits"), nullptr);
    EXPECT_DOUBLE_EQ(value(*mapped, "credits")->values[0].number, 80);
    EXPECT_EQ(mapped->plan, "Pro Plus");

    auto reversed = map_cursor_current_period(
        parse(R"({"planUsage": {"limit": 10}, "billingCycleStart": 2000, "billingCycleEnd": 1000,
                  "spendLimitUsage": {"pooledUsed": 300}})"),
        std::nullopt, parse(R"({"hasCreditGrants": false, "totalCents": 10000})"), 500);
    ASSERT_TRUE(reversed);
    EXPECT_EQ(reversed->quotas[0].resets_at, Timestamp::from_unix_millis(1000));
    EXPECT_EQ(reversed->quotas[0].period_seconds, kDefaultPeriodSeconds);
    EXPECT_EQ(window(*reversed, "onDemand"), nullptr);
    ASSERT_EQ(reversed->value_metrics.size(), 2u);
    EXPECT_EQ(reversed->value_metrics[0].id, "onDemand");
    EXPECT_DOUBLE_EQ(reversed->value_metrics[0].values[0].number, 3);
    EXPECT_DOUBLE_EQ(reversed->value_metrics[1].values[0].number, 5);
}

TEST(CursorOnDemandUsed, Order) {
    struct Case {
        std::string spend;
        double limit, remaining, used;
    };
    const std::vector<Case> cases = {
        {R"({"individualUsed": 0, "pooledUsed": 7})", 0, 0, 7},
        {R"({"individualUsed": -2})", 10, 4, 6},
        {R"({"individualUsed": -2})", 4, 10, -2},
        {R"({})", 4, 10, 0},
        {R"({"totalSpend": 9})", 0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(cursor_on_demand_used(parse(c.spend), c.limit, c.remaining), c.used)
            << c.spend;
    }
}

TEST(CursorNotice, RoadChoice) {
    struct Case {
        std::string usage;
        std::optional<std::string> plan;
        bool plan_failed;
        std::optional<std::string_view> notice;
    };
    const std::vector<Case> cases = {
        {R"({"planUsage": {}})", " EnterPrise ", false, kEnterpriseUnavailable},
        {R"({})", "enterprise", false, kEnterpriseUnavailable},
        {R"({"planUsage": {}})", "team", false, kTeamUnavailable},
        {R"({"planUsage": {"limit": 5}})", "team", false, std::nullopt},
        {R"({"planUsage": {}})", std::nullopt, true, kRequestBasedUnavailable},
        {R"({"planUsage": {"totalPercentUsed": 5}})", std::nullopt, true, std::nullopt},
        {R"({"planUsage": {}})", std::nullopt, false, std::nullopt},
        {R"({"spendLimitUsage": {"limitType": "team"}})", std::nullopt, false, std::nullopt},
        {R"({"planUsage": {}, "spendLimitUsage": {"limitType": "Team"}})", "pro", false,
         kRequestBasedUnavailable},
        {R"({"planUsage": {}, "spendLimitUsage": {"pooledLimit": 3}})", "pro", false,
         kRequestBasedUnavailable},
        {R"({"planUsage": {}, "enabled": false})", "enterprise", true, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cursor_request_based_notice(parse(c.usage), c.plan, c.plan_failed), c.notice)
            << c.usage << " " << c.plan.value_or("-");
    }
}

TEST(CursorRequestBased, Mapping) {
    const std::string message(kTeamUnavailable);
    auto counts = map_cursor_request_based(
        parse(R"({"billingCycleStart": " 2026-03-01T00:00:00Z ",
                  "billingCycleEnd": "2026-03-31T00:00:00Z"})"),
        parse(R"({"gpt-4": {"maxRequestUsage": 500, "numRequests": 125}})"), std::nullopt, message);
    ASSERT_TRUE(counts);
    ASSERT_EQ(counts->quotas.size(), 2u);
    for (const auto& w : counts->quotas) {
        EXPECT_DOUBLE_EQ(w.used_percent, 25);
        EXPECT_EQ(w.used_value, 125);
        EXPECT_EQ(w.limit_value, 500);
        EXPECT_EQ(w.unit, "requests");
        EXPECT_EQ(w.period_seconds, 30u * 86'400);
    }
    EXPECT_EQ(counts->quotas[0].id, "usage");
    EXPECT_EQ(counts->quotas[1].id, "requests");

    auto total_only =
        map_cursor_request_based(parse(R"({"billingCycleStart": "2026-03-01T00:00:00Z",
                  "billingCycleEnd": "2026-03-01T00:00:00Z"})"),
                                 parse(R"({"gpt-4": {"maxRequestUsage": 50, "numRequestsTotal": 40},
                  "startOfMonth": "2026-03-01T00:00:00Z"})"),
                                 std::nullopt, message);
    ASSERT_TRUE(total_only);
    EXPECT_EQ(total_only->quotas[0].used_value, 40);
    EXPECT_EQ(total_only->quotas[0].period_seconds, kDefaultPeriodSeconds);
    EXPECT_EQ(total_only->quotas[0].resets_at,
              Timestamp::from_unix_seconds(1'772'323'200 + 2'592'000));

    auto team =
        map_cursor_request_based(parse(R"({"limitType": "TEAM", "membershipType": "Team  Seat",
                  "teamUsage": {"pooled": {"limit": 100000, "used": 25000}, "onDemand": {"used": 700}},
                  "individualUsage": {"onDemand": {"enabled": false, "used": 500},
                                      "plan": {"autoPercentUsed": 5, "apiPercentUsed": "7"}}})"),
                                 std::nullopt, std::nullopt, message);
    ASSERT_TRUE(team);
    ASSERT_EQ(team->quotas.size(), 3u);
    EXPECT_EQ(team->quotas[0].used_value, 250);
    EXPECT_EQ(team->quotas[0].limit_value, 1000);
    EXPECT_EQ(team->quotas[1].id, "auto");
    EXPECT_EQ(team->quotas[2].id, "api");
    ASSERT_EQ(team->value_metrics.size(), 1u);
    EXPECT_DOUBLE_EQ(team->value_metrics[0].values[0].number, 7);
    EXPECT_EQ(team->plan, "Team Seat");

    auto nothing = map_cursor_request_based(std::nullopt, std::nullopt, "  ", message);
    ASSERT_FALSE(nothing);
    EXPECT_EQ(cursor_error_message(nothing.error()), kTeamUnavailable);
}

TEST(CursorRequestUsage, LegacyRoad) {
    const std::string message(kRequestBasedUnavailable);
    auto mapped = map_cursor_request_usage(
        parse(R"({"gpt-4": {"maxRequestUsage": 100, "numRequests": -5, "numRequestsTotal": 40},
                  "startOfMonth": " 2026-03-01T00:00:00Z"})"),
        "pro", message);
    ASSERT_TRUE(mapped);
    ASSERT_EQ(mapped->quotas.size(), 1u);
    EXPECT_EQ(mapped->quotas[0].id, "requests");
    EXPECT_EQ(mapped->quotas[0].used_value, -5);
    EXPECT_DOUBLE_EQ(mapped->quotas[0].used_percent, 0);
    EXPECT_FALSE(mapped->quotas[0].resets_at) << "the legacy road does not trim";
    auto no_total = map_cursor_request_usage(
        parse(R"({"gpt-4": {"maxRequestUsage": 100, "numRequestsTotal": 40}})"), std::nullopt,
        message);
    ASSERT_TRUE(no_total);
    EXPECT_EQ(no_total->quotas[0].used_value, 0);
    EXPECT_FALSE(map_cursor_request_usage(parse(R"({"gpt-4": {"maxRequestUsage": 0}})"),
                                          std::nullopt, message));
}

}  // namespace
}  // namespace tallyfern::providers::cursor
