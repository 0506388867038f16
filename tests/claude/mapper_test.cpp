#include "providers/claude/mapper.hpp"

#include <gtest/gtest.h>

#include "model/number_text.hpp"
#include "support/temp_home.hpp"

namespace tallyfern::providers::claude {
namespace {

std::string fixture(const std::string& name) {
    return testing::read_file(std::string(TALLYFERN_FIXTURES_DIR) + "/claude/" + name);
}

// One line per window and metric: "<id> <percent>[ @<reset>][ $<used>/<limit>]" and
// "metric <id> <amount> <label>".
std::vector<std::string> summary(const ClaudeUsageMapping& mapping) {
    std::vector<std::string> out;
    for (const auto& window : mapping.quotas) {
        std::string line = window.id + " " + json::format_f64(window.used_percent);
        if (window.resets_at) {
            line += " @" + format_rfc3339(*window.resets_at);
        }
        if (window.used_value || window.limit_value) {
            line += " $" + json::format_f64(window.used_value.value_or(-1)) + "/" +
                    json::format_f64(window.limit_value.value_or(-1));
        }
        out.push_back(std::move(line));
    }
    for (const auto& metric : mapping.value_metrics) {
        for (const auto& value : metric.values) {
            out.push_back("metric " + metric.id + " " + json::format_f64(value.number) + " " +
                          value.label.value_or(""));
        }
    }
    return out;
}

ClaudeLoginCandidate login_with_plan(std::optional<std::string> subscription,
                                     std::optional<std::string> tier) {
    ClaudeLoginCandidate login{{}, ClaudeCredentialEnvironment{}, false};
    login.oauth.access_token = "tok";
    login.oauth.subscription_type = std::move(subscription);
    login.oauth.rate_limit_tier = std::move(tier);
    return login;
}

std::string extra(std::string_view members) {
    return R"({"extra_usage":{)" + std::string(members) + "}}";
}

TEST(ClaudeUsageMapper, AnswersToWindowsAndMetrics) {
    struct Case {
        std::string name;
        std::uint16_t status;
        std::string body;
        std::vector<std::string> expected;
        std::optional<ClaudeError::Variant> error = std::nullopt;
    };
    const std::string week = " @2023-11-14T22:13:20Z";
    const std::vector<Case> cases = {
        {"full answer",
         200,
         fixture("usage_full.json"),
         {"session 37.5 @2026-12-19T12:00:00.512Z", "weekly 42.5" + week, "sonnet 150.0" + week,
          "fable 61.0 @2026-12-20T08:30:00Z", "extra 25.0 $25.0/100.0"}},
        {"401", 401, "{}", {}, ClaudeError::TokenExpired},
        {"403", 403, "null", {}, ClaudeError::TokenExpired},
        {"500 with a JSON body",
         500,
         R"({"five_hour":{"utilization":1}})",
         {},
         ClaudeError::RequestFailed},
        {"a redirect", 302, "null", {}, ClaudeError::RequestFailed},
        {"an empty array", 200, "[]", {}, ClaudeError::InvalidResponse},
        {"a text", 200, R"("ok")", {}, ClaudeError::InvalidResponse},
        {"an empty object", 200, "{}", {}, ClaudeError::InvalidResponse},
        {"utilization true",
         200,
         R"({"five_hour":{"utilization":true}})",
         {},
         ClaudeError::InvalidResponse},
        {"utilization not a number",
         200,
         R"({"five_hour":{"utilization":"abc "}})",
         {},
         ClaudeError::InvalidResponse},
        {"utilization NaN text",
         200,
         R"({"five_hour":{"utilization":"NaN"}})",
         {},
         ClaudeError::InvalidResponse},
        {"utilization missing",
         200,
         R"({"five_hour":{"resets_at":1}})",
         {},
         ClaudeError::InvalidResponse},
        {"window as an array",
         200,
         R"({"seven_day":[{"utilization":1}]})",
         {},
         ClaudeError::InvalidResponse},
        {"reset junk",
         200,
         R"({"seven_day":{"utilization":-3,"resets_at":"later"}})",
         {"weekly -3.0"}},
        {"reset out of range",
         200,
         R"({"seven_day":{"utilization":1,"resets_at":1e300}})",
         {"weekly 1.0"}},
        {"reset before the epoch",
         200,
         R"({"seven_day":{"utilization":1,"resets_at":-1.5}})",
         {"weekly 1.0 @1969-12-31T23:59:58.500Z"}},
        {"reset with an offset",
         200,
         R"({"seven_day":{"utilization":1,"resets_at":"2026-12-19T12:00:00+02:00"}})",
         {"weekly 1.0 @2026-12-19T10:00:00Z"}},
        {"extra above the limit",
         200,
         extra(R"("is_enabled":true,"used_credits":12000,"monthly_limit":10000)"),
         {"extra 100.0 $120.0/100.0"}},
        {"extra below zero",
         200,
         extra(R"("is_enabled":true,"used_credits":-500,"monthly_limit":"10000")"),
         {"extra 0.0 $-5.0/100.0"}},
        {"extra without a limit",
         200,
         extra(R"("is_enabled":true,"used_credits":300,"monthly_limit":0)"),
         {"metric extra 3.0 spent"}},
        {"extra with a null limit",
         200,
         extra(R"("is_enabled":true,"used_credits":"300","monthly_limit":null)"),
         {"metric extra 3.0 spent"}},
        {"extra nothing spent", 200, extra(R"("is_enabled":true,"used_credits":0)"), {}},
        {"extra enabled as text",
         200,
         extra(R"("is_enabled":"true","used_credits":300,"monthly_limit":1000)"),
         {},
         ClaudeError::InvalidResponse},
        {"extra disabled",
         200,
         extra(R"("is_enabled":false,"used_credits":300,"monthly_limit":1000)"),
         {}},
        {"extra without used credits", 200, extra(R"("is_enabled":true,"monthly_limit":1000)"), {}},
        {"extra used infinite",
         200,
         extra(R"("is_enabled":true,"used_credits":"inf","monthly_limit":1000)"),
         {}},
        {"extra as an array", 200, R"({"extra_usage":[true]})", {}, ClaudeError::InvalidResponse},
        {"first fable without a percent",
         200,
         R"({"limits":[{"kind":"weekly_scoped","scope":{"model":{"display_name":"Fable"}}},)"
         R"({"kind":"weekly_scoped","scope":{"model":{"display_name":"Fable"}},"percent":5}]})",
         {},
         ClaudeError::InvalidResponse},
        {"fable in other letter case",
         200,
         R"({"limits":[{"kind":"weekly_scoped","scope":{"model":{"display_name":"fable"}},)"
         R"("percent":5}]})",
         {},
         ClaudeError::InvalidResponse},
        {"fable among junk",
         200,
         R"({"limits":[1,null,{"kind":"weekly_scoped","scope":[]},)"
         R"({"kind":"weekly_scoped","scope":{"model":{"display_name":"Fable"}},"percent":"5"}]})",
         {"fable 5.0"}},
        {"limits as an object",
         200,
         R"({"limits":{"kind":"weekly_scoped","scope":{"model":{"display_name":"Fable"}},)"
         R"("percent":5}})",
         {},
         ClaudeError::InvalidResponse},
        // Nothing the mapping reads is usable: no reading, not an empty one.
        {"only unknown members",
         200,
         R"({"usage":{"five_hour":20},"limits_v2":[]})",
         {},
         ClaudeError::InvalidResponse},
        {"every member of the wrong type",
         200,
         R"({"five_hour":"20%","seven_day":7,"seven_day_sonnet":[],"limits":{},)"
         R"("extra_usage":"on"})",
         {},
         ClaudeError::InvalidResponse},
    };
    const auto login = login_with_plan("pro", std::nullopt);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto body = nlohmann::json::parse(c.body);
        auto mapped = map_claude_usage(c.status, body, login);
        if (c.error) {
            ASSERT_FALSE(mapped);
            EXPECT_EQ(mapped.error().variant, *c.error);
            if (*c.error == ClaudeError::RequestFailed) {
                EXPECT_EQ(mapped.error().status, c.status);
            }
            continue;
        }
        ASSERT_TRUE(mapped);
        EXPECT_EQ(summary(*mapped), c.expected);
        EXPECT_EQ(mapped->plan, "Pro");
    }
}

TEST(ClaudeUsageMapper, WindowsCarryTheirFixedFields) {
    auto mapped = map_claude_usage(200, nlohmann::json::parse(fixture("usage_full.json")),
                                   login_with_plan(std::nullopt, "tier_5x"));
    ASSERT_TRUE(mapped);
    ASSERT_EQ(mapped->quotas.size(), 5u);
    QuotaWindow session;
    session.id = "session";
    session.label = "Session";
    session.used_percent = 37.5;
    session.resets_at = Timestamp{1'797'681'600, 512'000'000};
    session.period_seconds = 18'000;
    EXPECT_EQ(mapped->quotas[0], session);
    EXPECT_EQ(mapped->quotas[1].label, "Weekly");
    EXPECT_EQ(mapped->quotas[1].period_seconds, 604'800u);
    EXPECT_EQ(mapped->quotas[2].label, "Sonnet");
    EXPECT_EQ(mapped->quotas[3].label, "Fable");
    EXPECT_EQ(mapped->quotas[3].period_seconds, 604'800u);
    QuotaWindow extra_window;
    extra_window.id = "extra";
    extra_window.label = "Extra Usage";
    extra_window.used_percent = 25;
    extra_window.format = QuotaFormat::Dollars;
    extra_window.used_value = 25;
    extra_window.limit_value = 100;
    EXPECT_EQ(mapped->quotas[4], extra_window);
    EXPECT_FALSE(mapped->plan) << "no subscription, no plan, whatever the tier";

    auto metric = map_claude_usage(
        200, nlohmann::json::parse(extra(R"("is_enabled":true,"used_credits":300)")),
        login_with_plan(std::nullopt, std::nullopt));
    ASSERT_TRUE(metric);
    ASSERT_EQ(metric->value_metrics.size(), 1u);
    EXPECT_EQ(metric->value_metrics[0],
              (ValueMetric{"extra", "Extra Usage", {{3, ValueKind::Dollars, "spent", false}}, {}}));
}

TEST(ClaudeUsageMapper, PlanFromTheLogin) {
    struct Case {
        std::optional<std::string> subscription;
        std::optional<std::string> tier;
        std::optional<std::string> plan;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "tier_5x", std::nullopt},
        {" \t ", std::nullopt, std::nullopt},
        {"  team   plan ", "tier_5x", "Team Plan 5x"},
        {"MAX", "default_claude_max_20x", "Max 20x"},
        {"max", "t5X", "Max"},
        {"max", "x", "Max"},
        {"max", "4294967296x", "Max"},
        {"max", "4294967295x", "Max 4294967295x"},
        {"max", "20X", "Max"},
        {"max", "tier_+3x", "Max +3x"},
        {"max", "+x", "Max"},
        {"max", "ab1x_2x", "Max 2x"},
        {"max", "1x_2x", "Max 1x"},
        {"max",
         "tier\xc3\xa9"
         "5x",
         "Max 5x"},
        {"team\xc2\xa0plan", std::nullopt, "Team Plan"},
        {"for-business", std::nullopt, "For-business"},
        {"\xc3\x9f"
         "ig \xc3\xa9"
         "clair",
         std::nullopt,
         "SSig \xc3\x89"
         "clair"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subscription.value_or("<none>") + " / " + c.tier.value_or("<none>"));
        auto mapped = map_claude_usage(204, nlohmann::json::parse(extra(R"("is_enabled":false)")),
                                       login_with_plan(c.subscription, c.tier));
        ASSERT_TRUE(mapped);
        EXPECT_EQ(mapped->plan, c.plan);
    }
}

TEST(ClaudeUsageMapper, ResetTimes) {
    struct Case {
        std::string value;
        std::optional<std::string> at;
    };
    const std::vector<Case> cases = {
        {"1700000000", "2023-11-14T22:13:20Z"},
        {"1700000000000", "2023-11-14T22:13:20Z"},
        {"1700000000.25", "2023-11-14T22:13:20.250Z"},
        {"9999999999", "2286-11-20T17:46:39Z"},
        {"10000000000", "1970-04-26T17:46:40Z"},
        {"-9e18", std::nullopt},
        {R"(" 2026-12-19T10:00:00.5Z ")", "2026-12-19T10:00:00.500Z"},
        {R"("2026-12-19T10:00:00")", "2026-12-19T10:00:00Z"},
        {R"("2026-12-19T10:00:00.123456")", "2026-12-19T10:00:00.123456Z"},
        {R"("2026-12-19 10:00:00")", std::nullopt},
        {R"("2026-12-19")", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
        {"{}", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        auto at = claude_parse_reset_time(nlohmann::json::parse(c.value));
        ASSERT_EQ(at.has_value(), c.at.has_value());
        if (at) {
            EXPECT_EQ(format_rfc3339(*at), *c.at);
        }
    }
}

}  // namespace
}  // namespace tallyfern::providers::claude
