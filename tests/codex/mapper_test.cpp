#include <gtest/gtest.h>

#include <functional>

#include "providers/codex/mapper.hpp"

namespace tallyfern::providers::codex {
namespace {

constexpr Timestamp kNow{1'780'000'000, 0};

CodexResponse answer(std::uint16_t status, std::string_view body,
                     std::map<std::string, std::string> headers = {}) {
    CodexResponse response;
    response.status = status;
    response.body = nlohmann::json::parse(body, nullptr, false);
    if (response.body.is_discarded()) {
        response.body = nullptr;
    }
    response.headers = std::move(headers);
    return response;
}

const QuotaWindow* window(const CodexUsageMapping& mapping, std::string_view id) {
    for (const auto& quota : mapping.quotas) {
        if (quota.id == id) {
            return &quota;
        }
    }
    return nullptr;
}

const ValueMetric* metric(const CodexUsageMapping& mapping, std::string_view id) {
    for (const auto& value : mapping.value_metrics) {
        if (value.id == id) {
            return &value;
        }
    }
    return nullptr;
}

std::vector<std::string> ids(const CodexUsageMapping& mapping) {
    std::vector<std::string> out;
    for (const auto& quota : mapping.quotas) {
        out.push_back(quota.id);
    }
    for (const auto& value : mapping.value_metrics) {
        out.push_back(value.id);
    }
    return out;
}

TEST(CodexMapper, StatusesAndBodiesThatFail) {
    struct Case {
        std::uint16_t status;
        const char* body;
        CodexError::Variant error;
    };
    const Case cases[] = {
        {401, "{}", CodexError::TokenExpired},
        {403, "null", CodexError::TokenExpired},
        {429, "{}", CodexError::RequestFailed},
        {500, "<html>", CodexError::RequestFailed},
        {302, "{}", CodexError::RequestFailed},
        {200, "[1,2]", CodexError::InvalidResponse},
        {200, "not json", CodexError::InvalidResponse},
        // Nothing the mapping reads is usable: no reading, not an empty one.
        {200, "{}", CodexError::InvalidResponse},
        {200, R"({"limits":[1],"usage":{"five_hour":20}})", CodexError::InvalidResponse},
        {200,
         R"({"rate_limit":"full","additional_rate_limits":{},"spend_control":[],
             "rate_limit_reset_credits":{"available_count":"many"},"credits":{"balance":null},
             "plan_type":7})",
         CodexError::InvalidResponse},
    };
    for (const auto& c : cases) {
        auto mapped = codex_map_usage_response(answer(c.status, c.body), nullptr, kNow);
        ASSERT_FALSE(mapped) << c.status << " " << c.body;
        EXPECT_EQ(mapped.error().variant, c.error) << c.status << " " << c.body;
        if (c.error == CodexError::RequestFailed) {
            EXPECT_EQ(mapped.error().status, c.status);
        }
    }
}

TEST(CodexMapper, UsageBodies) {
    using Check = std::function<void(const CodexUsageMapping&)>;
    struct Case {
        const char* name;
        const char* body;
        std::map<std::string, std::string> headers;
        std::optional<CodexResponse> list;
        Check check;
    };
    const Case cases[] = {
        {"a session window with a relative reset",
         R"({"rate_limit":{"primary_window":{"used_percent":42,"limit_window_seconds":18000,
             "reset_after_seconds":3600}}})",
         {},
         std::nullopt,
         [](const CodexUsageMapping& m) {
             ASSERT_EQ(ids(m), std::vector<std::string>{"session"});
             const auto& w = m.quotas[0];
             EXPECT_EQ(w.label, "Session");
             EXPECT_EQ(w.used_percent, 42);
             EXPECT_EQ(w.period_seconds, 18000u);
             EXPECT_EQ(w.resets_at, (Timestamp{kNow.seconds + 3600, 0}));
             EXPECT_EQ(w.format, QuotaFormat::Percent);
             EXPECT_FALSE(w.used_value);
             EXPECT_FALSE(w.unit);
         }},
        {"windows swapped by the service",
         R"({"rate_limit":{"primary_window":{"used_percent":70,"limit_window_seconds":604800},
             "secondary_window":{"used_percent":10,"limit_window_seconds":18000}}})",
         {},
         std::nullopt,
         [](const CodexUsageMapping& m) {
             ASSERT_EQ(ids(m), (std::vector<std::string>{"session", "weekly"}));
             EXPECT_EQ(m.quotas[0].used_percent, 10);
             EXPECT_EQ(m.quotas[1].used_percent, 70);
             EXPECT_EQ(m.quotas[1].label, "Weekly");
         }},
        {"only a weekly limit in the primary window",
         R"({"rate_limit":{"primary_window":{"used_percent":5,"limit_window_seconds":604800}}})",
         {},
         std::nullopt,
         [](const CodexUsageMapping& m) {
             ASSERT_EQ(ids(m), std::vector<std::string>{"weekly"});
             EXPECT_EQ(m.quotas[0].period_seconds, 604800u);
         }},
        {"an unclassified primary window is the session by position",
         R"({"rate_limit":{"primary_window":{"used_percent":1,"limit_window_seconds":3600}}})",
         {},
         std::nullopt,
         [](const CodexUsageMapping& m) {
             ASSERT_EQ(ids(m), std::vector<std::string>{"session"});
             EXPECT_EQ(m.quotas[0].period_seconds, 3600u);
         }},
        {"a percentage as text, and one with a blank that falls back to the header",
         R"({"rate_limit":{"primary_window":{"used_percent":"12.5"},
             "secondary_window":{"used_percent":"12.5 "}}})",
         {{"x-codex-secondary-used-percent", "33"}},
         std::nullopt,
         [](const CodexUsageMapping& m) {
             ASSERT_EQ(ids(m), (std::vector<std::string>{"session", "weekly"}));
             EXPECT_EQ(m.quotas[0].used_percent, 12.5);
             EXPECT_EQ(m.quotas[1].used_percent, 33);
             EXPECT_EQ(m.quotas[0].period_seconds, 18000u) << "the default length";
         }},
        {"no rate limit but the primary header",
         R"({"plan_type":"plus"})",
         {{"x-codex-primary-used-percent", "30"}},
         std::nullopt,
         [](const CodexUsageMapping& m) {
             ASSERT_EQ(ids(m), std::vector<std::string>{"session"});
             EXPECT_EQ(m.quotas[0].used_percent, 30);
             EXPECT_EQ(m.quotas[0].period_seconds, 18000u);
             EXPECT_FALSE(m.quotas[0].resets_at);
             EXPECT_EQ(m.plan, "Plus");
         }},
        {"a fractional reset_at, and an RFC 3339 reset_at that gives way to reset_after",
         R"({"rate_limit":{"primary_window":{"used_percent":1,"reset_at":1780000100.5},
             "secondary_window":{"used_percent":2,"reset_at":"2026-06-01T00:00:00Z",
             "reset_after_seconds":60}}})",
         {},
         std::nullopt,
         [](const CodexUsageMapping& m) {
             ASSERT_EQ(m.quotas.size(), 2u);
             EXPECT_EQ(m.quotas[0].resets_at, (Timestamp{1'780'000'100, 500'000'000}));
             EXPECT_EQ(m.quotas[1].resets_at, (Timestamp{kNow.seconds + 60, 0}));
         }},
        {"a reset too far away leaves the window without a reset",
         R"({"rate_limit":{"primary_window":{"used_percent":1,"reset_after_seconds":1e300}}})",
         {},
         std::nullopt,
         [](const CodexUsageMapping& m) {
             ASSERT_EQ(m.quotas.size(), 1u);
             EXPECT_FALSE(m.quotas[0].resets_at);
         }},
        {"the first Spark limit wins",
         R"({"additional_rate_limits":[{"limit_name":"GPT-SPARK","rate_limit":{"primary_window":
             {"used_percent":11,"limit_window_seconds":18000},"secondary_window":{"used_percent":
             22,"limit_window_seconds":604800}}},{"metered_feature":"spark","rate_limit":
             {"primary_window":{"used_percent":99}}}]})",
         {{"x-codex-primary-used-percent", "50"}},
         std::nullopt,
         [](const CodexUsageMapping& m) {
             ASSERT_EQ(ids(m), (std::vector<std::string>{"session", "spark", "sparkWeekly"}));
             EXPECT_EQ(m.quotas[0].used_percent, 50) << "the header feeds only the main limit";
             EXPECT_EQ(m.quotas[1].used_percent, 11);
             EXPECT_EQ(m.quotas[2].label, "Spark Weekly");
             EXPECT_EQ(m.quotas[2].used_percent, 22);
         }},
        {"a credit limit over its limit",
         R"({"spend_control":{"individual_limit":{"used":150,"limit":100,"reset_at":1780003600}}})",
         {},
         std::nullopt,
         [](const CodexUsageMapping& m) {
             ASSERT_EQ(ids(m), std::vector<std::string>{"creditLimit"});
             const auto& w = m.quotas[0];
             EXPECT_EQ(w.label, "Credit Limit");
             EXPECT_EQ(w.used_percent, 100);
             EXPECT_EQ(w.used_value, 150);
             EXPECT_EQ(w.limit_value, 100);
             EXPECT_EQ(w.period_seconds, 0u);
             EXPECT_EQ(w.unit, "credits");
             EXPECT_EQ(w.resets_at, (Timestamp{1'780'003'600, 0}));
         }},
        {"a credit limit of zero, and a negative use",
         R"({"spend_control":{"individual_limit":{"used":1,"limit":0}},"plan_type":"plus"})",
         {},
         std::nullopt,
         [](const CodexUsageMapping& m) { EXPECT_TRUE(m.quotas.empty()); }},
        {"a negative credit use",
         R"({"spend_control":{"individual_limit":{"used":-1,"limit":5}},"plan_type":"plus"})",
         {},
         std::nullopt,
         [](const CodexUsageMapping& m) { EXPECT_TRUE(m.quotas.empty()); }},
        {"reset credits from the list answer",
         R"({"rate_limit_reset_credits":{"available_count":9}})",
         {},
         answer(200, R"({"available_count":2.7,"credits":[
             {"status":"available","expires_at":"2026-07-01 00:00:00+02:00"},
             {"status":"used","expires_at":1780000000},
             {"expires_at":1780000000},
             {"status":"available","expires_at":"bad"}]})"),
         [](const CodexUsageMapping& m) {
             const auto* resets = metric(m, "rateLimitResets");
             ASSERT_NE(resets, nullptr);
             EXPECT_EQ(resets->label, "Rate Limit Resets");
             ASSERT_EQ(resets->values.size(), 1u);
             EXPECT_EQ(resets->values[0],
                       (MetricValue{2, ValueKind::Count, std::string("available"), false}));
             ASSERT_EQ(resets->expiries_at.size(), 2u);
             EXPECT_EQ(resets->expiries_at[0], (Timestamp{1'780'000'000, 0})) << "sorted";
             EXPECT_EQ(resets->expiries_at[1], *parse_rfc3339("2026-06-30T22:00:00Z"));
         }},
        {"a negative count in the list answer gives no metric",
         R"({"rate_limit_reset_credits":{"available_count":9},"plan_type":"plus"})",
         {},
         answer(200, R"({"available_count":-1})"),
         [](const CodexUsageMapping& m) { EXPECT_EQ(metric(m, "rateLimitResets"), nullptr); }},
        {"a failed list answer falls back to the usage answer",
         R"({"rate_limit_reset_credits":{"available_count":"3"}})",
         {},
         answer(500, R"({"available_count":7})"),
         [](const CodexUsageMapping& m) {
             const auto* resets = metric(m, "rateLimitResets");
             ASSERT_NE(resets, nullptr);
             EXPECT_EQ(resets->values[0].number, 3);
             EXPECT_TRUE(resets->expiries_at.empty());
         }},
        {"no balance and has_credits false",
         R"({"credits":{"has_credits":false}})",
         {},
         std::nullopt,
         [](const CodexUsageMapping& m) {
             const auto* credits = metric(m, "credits");
             ASSERT_NE(credits, nullptr);
             EXPECT_EQ(credits->label, "Extra Usage");
             EXPECT_EQ(credits->values,
                       (std::vector<MetricValue>{{0, ValueKind::Dollars, std::nullopt, true},
                                                 {0, ValueKind::Count, "credits", false}}));
         }},
        {"a balance as text",
         R"({"credits":{"balance":"1250","has_credits":false}})",
         {},
         std::nullopt,
         [](const CodexUsageMapping& m) {
             const auto* credits = metric(m, "credits");
             ASSERT_NE(credits, nullptr);
             EXPECT_DOUBLE_EQ(credits->values[0].number, 50.0);
             EXPECT_EQ(credits->values[1].number, 1250);
         }},
        {"the balance header when the body has none",
         R"({"credits":{"has_credits":true}})",
         {{"x-codex-credits-balance", "-4"}},
         std::nullopt,
         [](const CodexUsageMapping& m) {
             const auto* credits = metric(m, "credits");
             ASSERT_NE(credits, nullptr);
             EXPECT_EQ(credits->values[1].number, 0) << "floored at zero";
         }},
        {"everything in order",
         R"({"rate_limit":{"primary_window":{"used_percent":1},"secondary_window":
             {"used_percent":2}},"additional_rate_limits":[{"limit_name":"spark","rate_limit":
             {"primary_window":{"used_percent":3},"secondary_window":{"used_percent":4}}}],
             "spend_control":{"individual_limit":{"used":1,"limit":4}},
             "rate_limit_reset_credits":{"available_count":1},"credits":{"balance":10}})",
         {},
         std::nullopt,
         [](const CodexUsageMapping& m) {
             EXPECT_EQ(ids(m),
                       (std::vector<std::string>{"session", "weekly", "spark", "sparkWeekly",
                                                 "creditLimit", "rateLimitResets", "credits"}));
             EXPECT_EQ(window(m, "creditLimit")->used_percent, 25);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CodexResponse usage = answer(200, c.body, c.headers);
        auto mapped = codex_map_usage_response(usage, c.list ? &*c.list : nullptr, kNow);
        ASSERT_TRUE(mapped);
        c.check(*mapped);
    }
}

TEST(CodexMapper, Plans) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"  PRO ", "Pro 20x"}, {"ProLite", "Pro 5x"},
        {"team", "Team"},      {"TEAM", "TEAM"},
        {"plus", "Plus"},      {"business_team", "Business Team"},
        {"a__b", "A  B"},      {"", std::nullopt},
        {"   ", std::nullopt}, {"\xc3\xa9lite", "\xc3\x89lite"},
    };
    for (const auto& [plan, expected] : cases) {
        nlohmann::json body = {{"plan_type", plan}, {"credits", {{"balance", 1}}}};
        auto mapped = codex_map_usage_response(answer(200, body.dump()), nullptr, kNow);
        ASSERT_TRUE(mapped);
        EXPECT_EQ(mapped->plan, expected) << plan;
    }
    auto not_text = codex_map_usage_response(
        answer(200, R"({"plan_type":3,"credits":{"balance":1}})"), nullptr, kNow);
    ASSERT_TRUE(not_text);
    EXPECT_FALSE(not_text->plan);
}

}  // namespace
}  // namespace tallyfern::providers::codex
