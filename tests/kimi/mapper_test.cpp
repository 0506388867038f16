#include <limits>

#include <gtest/gtest.h>

#include "providers/kimi/mapper.hpp"

namespace tallyfern::providers::kimi {
namespace {

using nlohmann::json;

json limit_element(json duration, json unit, json detail) {
    return json{{"window", {{"duration", duration}, {"timeUnit", unit}}}, {"detail", detail}};
}

TEST(KimiMapper, WindowSeconds) {
    struct Case {
        json element;
        std::optional<std::uint64_t> seconds;
    };
    const std::vector<Case> cases = {
        {limit_element(300, "TIME_UNIT_MINUTE", {}), 18'000},
        {limit_element(5, "TIME_UNIT_HOUR", {}), 18'000},
        {limit_element(18000, "TIME_UNIT_SECOND", {}), 18'000},
        {limit_element(" 90.9 ", "TIME_UNIT_SECOND", {}), 90},
        {limit_element(1e300, "TIME_UNIT_HOUR", {}), std::numeric_limits<std::uint64_t>::max()},
        {limit_element(5, "TIME_UNIT_DAY", {}), std::nullopt},
        {limit_element(5, "time_unit_hour", {}), std::nullopt},
        {limit_element(5, 3, {}), std::nullopt},
        {limit_element(0, "TIME_UNIT_HOUR", {}), std::nullopt},
        {limit_element("inf", "TIME_UNIT_HOUR", {}), std::nullopt},
        {json{{"detail", json::object()}}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kimi_window_seconds(c.element), c.seconds) << c.element.dump();
    }
}

TEST(KimiMapper, SessionAndWeekly) {
    const json detail = {
        {"limit", 100}, {"remaining", 25}, {"resetTime", "2026-01-05T10:00:00+08:00"}};
    struct Case {
        const char* name;
        json body;
        std::optional<double> session;
        std::optional<double> weekly;
    };
    const std::vector<Case> cases = {
        {"both",
         {{"limits", {limit_element(5, "TIME_UNIT_HOUR", detail)}},
          {"usage", {{"limit", 200}, {"used", 50}}}},
         75.0,
         25.0},
        {"earlier other windows passed over",
         {{"limits",
           {limit_element(1, "TIME_UNIT_HOUR", detail),
            limit_element(300, "TIME_UNIT_MINUTE", {{"limit", "10"}, {"remaining", " 4 "}})}}},
         60.0,
         std::nullopt},
        {"only the first 5-hour element is tried",
         {{"limits",
           {limit_element(5, "TIME_UNIT_HOUR", {{"limit", -1}, {"remaining", 0}}),
            limit_element(5, "TIME_UNIT_HOUR", detail)}},
          {"usage", {{"limit", 200}, {"used", 300}}}},
         std::nullopt,
         100.0},
        {"remaining above limit",
         {{"limits", {limit_element(5, "TIME_UNIT_HOUR", {{"limit", 10}, {"remaining", 20}})}}},
         0.0,
         std::nullopt},
        {"limit 0",
         {{"limits", {limit_element(5, "TIME_UNIT_HOUR", {{"limit", 0}, {"remaining", 0}})}},
          {"usage", {{"limit", 0}, {"used", 5}}}},
         0.0,
         0.0},
        {"empty detail and usage dropped",
         {{"limits", {limit_element(5, "TIME_UNIT_HOUR", json::object())}},
          {"usage", {{"limit", 10}, {"used", 1}}}},
         std::nullopt,
         10.0},
        {"weekly alone", {{"usage", {{"limit", "200"}, {"used", "50"}}}}, std::nullopt, 25.0},
        {"weekly with inf",
         {{"usage", {{"limit", 200}, {"used", "inf"}}}, {"limits", json::array()}},
         std::nullopt,
         std::nullopt},
        {"neither",
         {{"user", {{"membership", {{"level", "LEVEL_PRO"}}}}}},
         std::nullopt,
         std::nullopt},
        {"not JSON", nullptr, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto mapped = kimi_map_usage(c.body);
        if (!c.session && !c.weekly) {
            ASSERT_FALSE(mapped);
            EXPECT_EQ(mapped.error().variant, KimiError::Unavailable);
            continue;
        }
        ASSERT_TRUE(mapped);
        std::optional<double> session;
        std::optional<double> weekly;
        for (const QuotaWindow& w : mapped->quotas) {
            (w.id == "session" ? session : weekly) = w.used_percent;
        }
        EXPECT_EQ(session, c.session);
        EXPECT_EQ(weekly, c.weekly);
        if (c.session && c.weekly) {
            EXPECT_EQ(mapped->quotas[0].id, "session");
        }
    }

    const auto full =
        kimi_map_usage(json{{"limits", {limit_element(5, "TIME_UNIT_HOUR", detail)}},
                            {"usage", {{"limit", 200}, {"used", 50}, {"resetTime", 1767578400}}}});
    ASSERT_TRUE(full);
    ASSERT_EQ(full->quotas.size(), 2u);
    EXPECT_EQ(full->quotas[0].label, "Session");
    EXPECT_EQ(full->quotas[0].period_seconds, 18'000u);
    EXPECT_EQ(full->quotas[0].resets_at, parse_rfc3339("2026-01-05T02:00:00Z").value());
    EXPECT_EQ(full->quotas[1].label, "Weekly");
    EXPECT_EQ(full->quotas[1].period_seconds, 604'800u);
    EXPECT_FALSE(full->quotas[1].resets_at) << "a number is no reset time";
    EXPECT_FALSE(full->quotas[1].used_value);
}

TEST(KimiMapper, PlanFromTheMembershipLevel) {
    struct Case {
        std::string level;
        std::optional<std::string> plan;
    };
    const std::vector<Case> cases = {
        {"LEVEL_ALPHA_BETA", "Alpha Beta"},
        {"alpha", "Alpha"},
        {"  LEVEL_ pro ", "Pro"},
        {"LEVEL_", std::nullopt},
        {"LEVEL", "Level"},
        {"level_basic", "Level Basic"},
        {"   ", std::nullopt},
        {"LEVEL_\xC3\x89LITE_\xC3\x89T\xC3\x89", "\xC3\x89lite \xC3\x89t\xC3\xA9"},
        {"LEVEL_stra\xC3\x9F"
         "e",
         "Stra\xC3\x9F"
         "e"},
        {"LEVEL_\xC3\x9F"
         "x",
         "SSx"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kimi_plan_name(c.level), c.plan) << c.level;
    }
    const auto mapped =
        kimi_map_usage(json{{"user", {{"membership", {{"level", "LEVEL_INTERMEDIATE"}}}}},
                            {"usage", {{"limit", 1}, {"used", 0}}}});
    ASSERT_TRUE(mapped);
    EXPECT_EQ(mapped->plan, "Intermediate");
    const auto no_plan = kimi_map_usage(
        json{{"user", {{"membership", {{"level", 3}}}}}, {"usage", {{"limit", 1}, {"used", 0}}}});
    ASSERT_TRUE(no_plan);
    EXPECT_FALSE(no_plan->plan);
}

}  // namespace
}  // namespace tallyfern::providers::kimi
