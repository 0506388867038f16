#include <gtest/gtest.h>

#include "providers/copilot/mapper.hpp"

namespace tallyfern::providers::copilot {
namespace {

using nlohmann::json;

TEST(CopilotMapper, Entitlements) {
    struct Case {
        const char* name;
        json snapshot;
        std::optional<double> used_percent;
        std::optional<double> used_value;
        std::optional<double> limit_value;
    };
    const std::vector<Case> cases = {
        {"amounts", {{"entitlement", 300}, {"remaining", 120}}, 60, 180, 300},
        {"percent wins",
         {{"entitlement", 300}, {"remaining", 120}, {"percent_remaining", 25}},
         75,
         180,
         300},
        {"percent alone", {{"percent_remaining", 25}}, 75, std::nullopt, std::nullopt},
        {"unlimited",
         {{"entitlement", 300}, {"remaining", 1}, {"unlimited", true}},
         std::nullopt,
         std::nullopt,
         std::nullopt},
        {"entitlement -1",
         {{"entitlement", -1}, {"percent_remaining", 5}},
         std::nullopt,
         std::nullopt,
         std::nullopt},
        {"entitlement 0",
         {{"entitlement", 0}, {"remaining", 0}},
         std::nullopt,
         std::nullopt,
         std::nullopt},
        {"remaining -1",
         {{"entitlement", 300}, {"remaining", -1}},
         std::nullopt,
         std::nullopt,
         std::nullopt},
        {"remaining as text", {{"entitlement", 50}, {"remaining", " 12.5 "}}, 75, 37.5, 50},
        {"quota_remaining", {{"entitlement", 50}, {"quota_remaining", 40}}, 20, 10, 50},
        {"above entitlement", {{"entitlement", 300}, {"remaining", 350}}, 0, 0, 300},
        {"not an object", json::array(), std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto w = map_copilot_entitlements(c.snapshot, "premium", "Credits", "credits", {});
        ASSERT_EQ(w.has_value(), c.used_percent.has_value());
        if (!w) {
            continue;
        }
        EXPECT_DOUBLE_EQ(w->used_percent, *c.used_percent);
        EXPECT_EQ(w->used_value, c.used_value);
        EXPECT_EQ(w->limit_value, c.limit_value);
        EXPECT_EQ(w->format, c.used_value ? QuotaFormat::Count : QuotaFormat::Percent);
        EXPECT_EQ(w->unit, c.used_value ? std::optional<std::string>("credits") : std::nullopt);
        EXPECT_EQ(w->period_seconds, 2'592'000u);
    }
}

TEST(CopilotMapper, Record) {
    const auto premium = [](json extra) {
        json p = {{"entitlement", 300}, {"remaining", 120}};
        p.update(extra);
        return p;
    };
    {
        const auto r =
            map_copilot_record({{"copilot_plan", "individual_pro"},
                                {"quota_reset_date", "2025-07-01"},
                                {"quota_snapshots",
                                 {{"premium_interactions",
                                   premium({{"overage_permitted", "TRUE"}, {"overage_count", 7}})},
                                  {"premium_requests", premium(json::object())},
                                  {"chat", {{"unlimited", true}}},
                                  {"completions", {{"entitlement", 100}, {"remaining", 50}}}}}});
        EXPECT_EQ(r.plan, "Individual Pro");
        ASSERT_EQ(r.quotas.size(), 2u);
        EXPECT_EQ(r.quotas[0].id, "premium");
        EXPECT_EQ(r.quotas[1].id, "completions");
        EXPECT_EQ(r.quotas[1].unit, "completions");
        EXPECT_EQ(r.quotas[0].resets_at, parse_rfc3339("2025-07-01T00:00:00Z").value());
        ASSERT_EQ(r.values.size(), 1u);
        EXPECT_EQ(r.values[0].id, "extra");
        EXPECT_EQ(r.values[0].values[0].number, 7);
        EXPECT_EQ(r.values[0].values[0].label, "credits");
    }
    {
        // Overage without a premium window gives no extra; the limited plan then applies.
        const auto r = map_copilot_record(
            {{"copilot_plan", "  "},
             {"quota_reset_date", "soon"},
             {"limited_user_reset_date", "2025-08-02T10:00:00+02:00"},
             {"quota_snapshots",
              {{"premium_interactions", {{"unlimited", true}, {"overage_permitted", true}}}}},
             {"monthly_quotas", {{"chat", 50}, {"completions", "x"}}},
             {"limited_user_quotas", {{"chat", 10}, {"completions", 3}}}});
        EXPECT_FALSE(r.plan);
        EXPECT_TRUE(r.values.empty());
        ASSERT_EQ(r.quotas.size(), 1u);
        EXPECT_EQ(r.quotas[0].id, "chat");
        EXPECT_EQ(r.quotas[0].used_value, 40);
        EXPECT_EQ(r.quotas[0].limit_value, 50);
        EXPECT_DOUBLE_EQ(r.quotas[0].used_percent, 80);
        EXPECT_EQ(r.quotas[0].unit, "requests");
        EXPECT_EQ(r.quotas[0].resets_at, parse_rfc3339("2025-08-02T08:00:00Z").value());
    }
    {
        const auto r =
            map_copilot_record({{"token_based_billing", "1"}, {"copilot_plan", "business"}});
        EXPECT_TRUE(r.quotas.empty());
        EXPECT_TRUE(r.token_based_billing);
        EXPECT_EQ(r.plan, "Business");
    }
}

TEST(CopilotMapper, ResetDate) {
    struct Case {
        json record;
        std::optional<std::string> resets;
    };
    const json window = {{"premium_interactions", {{"percent_remaining", 10}}}};
    const std::vector<Case> cases = {
        {{{"quota_reset_date", " 2025-07-01 "}}, "2025-07-01T00:00:00Z"},
        {{{"quota_reset_date", "2025-02-30"}, {"limited_user_reset_date", "2025-03-01"}},
         "2025-03-01T00:00:00Z"},
        {{{"quota_reset_date", "+025-07-01"}}, std::nullopt},
        {{{"quota_reset_date", 20250701}}, std::nullopt},
        {json::object(), std::nullopt},
    };
    for (Case c : cases) {
        c.record["quota_snapshots"] = window;
        const auto r = map_copilot_record(c.record);
        ASSERT_EQ(r.quotas.size(), 1u);
        EXPECT_EQ(
            r.quotas[0].resets_at,
            c.resets ? std::optional<Timestamp>(parse_rfc3339(*c.resets).value()) : std::nullopt)
            << c.record.dump();
    }
}

TEST(CopilotMapper, Truthy) {
    const std::vector<std::pair<json, std::optional<bool>>> cases = {
        {true, true},
        {false, false},
        {2, true},
        {0.0, false},
        {" TRUE ", true},
        {"1", true},
        {"False", false},
        {"0", false},
        {"yes", std::nullopt},
        {nullptr, std::nullopt},
        {json::array(), std::nullopt},
    };
    for (const auto& [value, truth] : cases) {
        EXPECT_EQ(json_truthy(&value), truth) << value.dump();
    }
    EXPECT_EQ(json_truthy(nullptr), std::nullopt);
}

TEST(CopilotMapper, OrgBilling) {
    const json body = {{"usageItems",
                        {{{"product", "COPILOT "},
                          {"unitType", " AI-Units"},
                          {"grossQuantity", 10},
                          {"netAmount", "2.5"}},
                         {{"product", "copilot"},
                          {"unitType", "ai-credits"},
                          {"grossQuantity", "5"},
                          {"netAmount", -3}},
                         {{"product", "copilot"},
                          {"unitType", "ai-credits"},
                          {"grossQuantity", "many"},
                          {"netAmount", 1}},
                         {{"product", "actions"},
                          {"unitType", "ai-credits"},
                          {"grossQuantity", 99},
                          {"netAmount", 99}},
                         {{"product", "copilot"},
                          {"unitType", "minutes"},
                          {"grossQuantity", 99},
                          {"netAmount", 99}}}}};
    const auto metrics = copilot_map_org_billing(body);
    ASSERT_TRUE(metrics);
    ASSERT_EQ(metrics->size(), 2u);
    EXPECT_EQ((*metrics)[0].id, "orgCredits");
    EXPECT_EQ((*metrics)[0].values[0].number, 15);
    EXPECT_EQ((*metrics)[0].values[0].label, "credits");
    EXPECT_EQ((*metrics)[1].id, "orgSpend");
    EXPECT_EQ((*metrics)[1].values[0].number, 3.5);
    EXPECT_EQ((*metrics)[1].values[0].kind, ValueKind::Dollars);
    EXPECT_FALSE((*metrics)[1].values[0].label);

    EXPECT_FALSE(copilot_map_org_billing({{"usageItems", json::array()}}));
    EXPECT_FALSE(copilot_map_org_billing(
        {{"usageItems", {{{"product", "actions"}, {"unitType", "ai-credits"}}}}}));
    EXPECT_FALSE(copilot_map_org_billing(json::array()));
}

}  // namespace
}  // namespace tallyfern::providers::copilot
