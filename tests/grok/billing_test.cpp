#include <gtest/gtest.h>

#include "providers/grok/billing.hpp"

namespace tallyfern::providers::grok {
namespace {

using nlohmann::json;

json period(std::string type = "USAGE_PERIOD_TYPE_WEEKLY",
            std::string start = "2025-06-02T00:00:00Z", std::string end = "2025-06-09T00:00:00Z") {
    return json{{"type", type}, {"start", start}, {"end", end}};
}

json billing_with(json config_members) {
    json config = config_members;
    if (!config.contains("currentPeriod")) {
        config["currentPeriod"] = period();
    }
    return json{{"config", config}, {"other", 1}};
}

TEST(GrokBilling, WeeklyWindowFromThePeriod) {
    const auto billing = map_grok_billing_config(
        billing_with({{"creditUsagePercent", 37.5}, {"onDemandCap", {{"val", 50}}}}), 200);
    ASSERT_TRUE(billing);
    ASSERT_EQ(billing->quotas.size(), 1u);
    const QuotaWindow& w = billing->quotas[0];
    EXPECT_EQ(w.id, "weekly");
    EXPECT_EQ(w.label, "Weekly");
    EXPECT_EQ(w.used_percent, 37.5);
    EXPECT_EQ(w.period_seconds, 604800u);
    EXPECT_EQ(w.resets_at, Timestamp::from_unix_seconds(1749427200));
    EXPECT_EQ(w.format, QuotaFormat::Percent);
    EXPECT_FALSE(w.used_value || w.limit_value || w.unit || w.source_note || w.estimated);
    StatusMetric expected;
    expected.id = "payAsYouGo";
    expected.label = "Pay as you go";
    expected.text = "50 cap";
    expected.tone = StatusTone::Positive;
    EXPECT_EQ(billing->status_metrics, std::vector{expected});
}

TEST(GrokBilling, UsedPercentReadings) {
    struct Case {
        json config;
        std::optional<double> used;  // none: InvalidResponse
    };
    const Case cases[] = {
        {{{"creditUsagePercent", 132.5}}, 100},
        {{{"creditUsagePercent", -4}}, 0},
        {{{"creditUsagePercent", "37.5"}}, 37.5},
        {{{"creditUsagePercent", " 37.5"}}, std::nullopt},
        {{{"creditUsagePercent", nullptr}}, std::nullopt},
        {{{"creditUsagePercent", "inf"}}, std::nullopt},
        {{{"creditUsagePercent", true}}, std::nullopt},
        {json::object(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config.dump());
        const auto billing = map_grok_billing_config(billing_with(c.config), 200);
        if (!c.used) {
            ASSERT_FALSE(billing);
            EXPECT_EQ(billing.error().variant, GrokError::InvalidResponse);
            continue;
        }
        ASSERT_TRUE(billing);
        ASSERT_EQ(billing->quotas.size(), 1u);
        EXPECT_EQ(billing->quotas[0].used_percent, *c.used);
    }
}

TEST(GrokBilling, CapRow) {
    struct Case {
        json config;
        std::optional<std::string> text;  // none: InvalidResponse
        StatusTone tone = StatusTone::Neutral;
    };
    const Case cases[] = {
        {{{"onDemandCap", {{"val", 50}}}}, "50 cap", StatusTone::Positive},
        {{{"onDemandCap", {{"val", "12.5"}}}}, "12.5 cap", StatusTone::Positive},
        {{{"onDemandCap", {{"val", 0}}}}, "Disabled"},
        {{{"onDemandCap", {{"val", -3}}}}, "Disabled"},
        {{{"onDemandCap", json::object()}}, "Disabled"},
        {json::object(), "Disabled"},
        {{{"onDemandCap", "50"}}, std::nullopt},
        {{{"onDemandCap", {{"val", "lots"}}}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config.dump());
        const auto billing = map_grok_billing_config(billing_with(c.config), 200);
        if (!c.text) {
            ASSERT_FALSE(billing);
            EXPECT_EQ(billing.error().variant, GrokError::InvalidResponse);
            continue;
        }
        ASSERT_TRUE(billing);
        ASSERT_EQ(billing->status_metrics.size(), 1u);
        EXPECT_EQ(billing->status_metrics[0].text, *c.text);
        EXPECT_EQ(billing->status_metrics[0].tone, c.tone);
        EXPECT_FALSE(billing->status_metrics[0].subtitle);
    }
}

TEST(GrokBilling, PeriodShapes) {
    struct Case {
        json body;
        int windows;  // -1: InvalidResponse
    };
    const Case cases[] = {
        {billing_with({{"currentPeriod", period("USAGE_PERIOD_TYPE_MONTHLY")}}), 0},
        {billing_with({{"currentPeriod", period("  USAGE_PERIOD_TYPE_WEEKLY ")}}), 1},
        {billing_with({{"currentPeriod", period("usage_period_type_weekly")}}), 0},
        {billing_with({{"currentPeriod", period("   ")}}), -1},
        {billing_with(
             {{"currentPeriod", period("USAGE_PERIOD_TYPE_WEEKLY", "2025-06-02 02:00:00+02:00",
                                       " 2025-06-09t00:00:00Z ")}}),
         1},
        {billing_with({{"currentPeriod", period("USAGE_PERIOD_TYPE_WEEKLY", "2025-06-02T00:00:00Z",
                                                "2025-06-02T00:00:00Z")}}),
         -1},
        {billing_with({{"currentPeriod",
                        period("USAGE_PERIOD_TYPE_WEEKLY", "June", "2025-06-09T00:00:00Z")}}),
         -1},
        {billing_with({{"currentPeriod", "weekly"}}), -1},
        {json{{"config", "x"}}, -1},
        {json(nullptr), -1},  // an HTML body counts as null
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.dump());
        const auto billing = map_grok_billing_config(c.body, 200);
        if (c.windows < 0) {
            ASSERT_FALSE(billing);
            EXPECT_EQ(billing.error().variant, GrokError::InvalidResponse);
            continue;
        }
        ASSERT_TRUE(billing);
        EXPECT_EQ(billing->quotas.size(), static_cast<std::size_t>(c.windows));
        EXPECT_EQ(billing->status_metrics.size(), 1u);
        if (c.windows == 1) {
            EXPECT_EQ(billing->quotas[0].period_seconds, 604800u);
        }
    }
}

TEST(GrokBilling, StatusOutsideSuccess) {
    const json body = billing_with(json::object());
    for (const std::uint16_t status : {401, 403}) {
        EXPECT_EQ(map_grok_billing_config(body, status).error().variant, GrokError::Expired);
    }
    for (const std::uint16_t status : {404, 429, 500, 199, 300}) {
        const auto billing = map_grok_billing_config(body, status);
        ASSERT_FALSE(billing);
        EXPECT_EQ(billing.error().variant, GrokError::RequestFailed);
        EXPECT_EQ(billing.error().status, status);
    }
}

TEST(GrokBilling, FiniteNumberValue) {
    EXPECT_EQ(is_finite_number_value(json(3)), 3.0);
    EXPECT_EQ(is_finite_number_value(json(-2)), -2.0);
    EXPECT_EQ(is_finite_number_value(json(2.5)), 2.5);
    EXPECT_EQ(is_finite_number_value(json("-1.5e2")), -150.0);
    for (const json& value :
         {json(nullptr), json(true), json::array(), json::object(), json("1e400"), json("nan"),
          json("infinity"), json(" 1"), json("1 "), json("")}) {
        EXPECT_FALSE(is_finite_number_value(value)) << value.dump();
    }
}

TEST(GrokBilling, Plan) {
    const json named{{"subscription_tier_display", "  SuperGrok  "}};
    EXPECT_EQ(grok_plan(named, 200), "SuperGrok");
    EXPECT_FALSE(grok_plan(named, 500));
    EXPECT_FALSE(grok_plan(json(nullptr), 200));
    EXPECT_FALSE(grok_plan(json{{"subscription_tier_display", " "}}, 200));
    EXPECT_FALSE(grok_plan(json{{"subscription_tier_display", 3}}, 200));
}

}  // namespace
}  // namespace tallyfern::providers::grok
