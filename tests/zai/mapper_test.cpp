#include <gtest/gtest.h>

#include "providers/zai/mapper.hpp"

namespace tallyfern::providers::zai {
namespace {

using nlohmann::json;

json quota_with(json limits) {
    return json{{"code", 200}, {"data", {{"limits", std::move(limits)}}}};
}

json token(json unit, json number, json percentage = 10, std::string kind = "TOKENS_LIMIT") {
    return json{{"type", kind}, {"unit", unit}, {"number", number}, {"percentage", percentage}};
}

struct Window {
    std::string id;
    std::uint64_t period;
    double used;
    friend bool operator==(const Window&, const Window&) = default;
};

std::vector<Window> windows_of(const ZaiLimits& limits) {
    std::vector<Window> out;
    for (const QuotaWindow& w : limits.quotas) {
        out.push_back({w.id, w.period_seconds, w.used_percent});
    }
    return out;
}

TEST(ZaiMapper, TokenWindows) {
    struct Case {
        const char* name;
        json limits;
        std::optional<std::vector<Window>> windows;  // none: Unavailable
    };
    const std::vector<Case> cases = {
        {"5 hours", json::array({token(3, 5, 42.5)}),
         std::vector<Window>{{"session", 18'000, 42.5}}},
        {"a week", json::array({token(6, 1)}), std::vector<Window>{{"weekly", 604'800, 10}}},
        {"a day is weekly", json::array({token(4, 1)}),
         std::vector<Window>{{"weekly", 86'400, 10}}},
        {"30 days", json::array({token(5, "1")}), std::vector<Window>{{"weekly", 2'592'000, 10}}},
        {"text numbers, trimmed", json::array({token(" 3 ", " 5 ", " 7 ")}),
         std::vector<Window>{{"session", 18'000, 7}}},
        {"name instead of type",
         json::array(
             {json{{"name", "CREDIT_LIMIT"}, {"unit", 3}, {"number", 2}, {"percentage", 1}}}),
         std::vector<Window>{{"session", 7'200, 1}}},
        {"percentage clamped", json::array({token(3, 5, 130), token(6, 1, -4)}),
         std::vector<Window>{{"session", 18'000, 100}, {"weekly", 604'800, 0}}},
        {"unknown unit skipped", json::array({token(7, 1), token(3, 5)}),
         std::vector<Window>{{"session", 18'000, 10}}},
        {"other types ignored", json::array({json{{"type", "tokens_limit"}, {"unit", "x"}}}),
         std::vector<Window>{}},
        {"empty", json::array(), std::vector<Window>{}},
        {"number 0", json::array({token(3, 0)}), std::nullopt},
        {"unit missing", json::array({json{{"type", "TOKENS_LIMIT"}, {"number", 1}}}),
         std::nullopt},
        {"unknown unit still needs a number", json::array({token(7, 0)}), std::nullopt},
        {"unit inf", json::array({token("inf", 1)}), std::nullopt},
        {"percentage missing",
         json::array({json{{"type", "TOKENS_LIMIT"}, {"unit", 3}, {"number", 1}}}), std::nullopt},
        {"below a second", json::array({token(3, 0.0001)}), std::nullopt},
        {"2^64 seconds", json::array({token(3, 5'124'095'576'030'431.0)}), std::nullopt},
        {"two sessions", json::array({token(3, 5), token(3, 5)}), std::nullopt},
        {"session and credit session", json::array({token(3, 5), token(3, 5, 1, "CREDIT_LIMIT")}),
         std::nullopt},
        {"an element that is no object", json::array({token(3, 5), 4}), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto mapped = zai_map_limits(quota_with(c.limits), nullptr);
        ASSERT_EQ(mapped.has_value(), c.windows.has_value());
        if (mapped) {
            EXPECT_EQ(windows_of(*mapped), *c.windows);
        } else {
            EXPECT_EQ(mapped.error().variant, ZaiError::Unavailable);
        }
    }
}

TEST(ZaiMapper, WebSearchesResetsAndOrder) {
    const json limits = json::array({
        json{{"type", "TIME_LIMIT"},
             {"currentValue", 30},
             {"usage", 100},
             {"nextResetTime", 1'700'000'000'000}},
        json{{"type", "TIME_LIMIT"},
             {"currentValue", "bad"},
             {"usage", 1}},  // only the first counts
        json{{"type", "TOKENS_LIMIT"},
             {"unit", 6},
             {"number", 1},
             {"percentage", 5},
             {"nextResetTime", "1700000000000"}},
        json{{"type", "TOKENS_LIMIT"},
             {"unit", 3},
             {"number", 5},
             {"percentage", 50},
             {"nextResetTime", "soon"}},
    });
    const auto mapped = zai_map_limits(quota_with(limits), nullptr);
    ASSERT_TRUE(mapped);
    ASSERT_EQ(mapped->quotas.size(), 3u);
    EXPECT_EQ(mapped->quotas[0].id, "session");
    EXPECT_EQ(mapped->quotas[0].label, "Session");
    EXPECT_FALSE(mapped->quotas[0].resets_at);
    EXPECT_EQ(mapped->quotas[1].id, "weekly");
    EXPECT_EQ(mapped->quotas[1].label, "Weekly");
    EXPECT_EQ(mapped->quotas[1].resets_at, Timestamp::from_unix_seconds(1'700'000'000));
    QuotaWindow searches;
    searches.id = "webSearches";
    searches.label = "Web Searches";
    searches.used_percent = 30;
    searches.used_value = 30;
    searches.limit_value = 100;
    searches.period_seconds = 2'592'000;
    searches.resets_at = Timestamp::from_unix_seconds(1'700'000'000);
    searches.unit = "searches";
    searches.format = QuotaFormat::Count;
    EXPECT_EQ(mapped->quotas[2], searches);

    const auto unlimited = zai_map_limits(
        quota_with(json::array({json{{"name", "TIME_LIMIT"}, {"currentValue", 3}, {"usage", 0}}})),
        nullptr);
    ASSERT_TRUE(unlimited);
    EXPECT_EQ(unlimited->quotas.at(0).used_percent, 0);
    const auto negative = zai_map_limits(
        quota_with(json::array({json{{"type", "TIME_LIMIT"}, {"currentValue", -1}, {"usage", 5}}})),
        nullptr);
    EXPECT_FALSE(negative);
}

TEST(ZaiMapper, QuotaBodyShapeAndPlan) {
    for (const char* body : {"null", R"({"data": null})", R"({"data": {"limits": {}}})",
                             R"({"success": false, "msg": "denied"})", "[]"}) {
        EXPECT_FALSE(zai_map_limits(json::parse(body), nullptr)) << body;
    }
    struct Case {
        const char* subscription;
        std::optional<std::string> plan;
    };
    const std::vector<Case> cases = {
        {R"({"data": [{"productName": "  GLM Coding Pro "}, {"productName": "Other"}]})",
         "GLM Coding Pro"},
        {R"({"data": [{"productName": "   "}]})", std::nullopt},
        {R"({"data": [{"name": "Pro"}]})", std::nullopt},
        {R"({"data": []})", std::nullopt},
        {R"({"data": {"productName": "Pro"}})", std::nullopt},
        {"null", std::nullopt},
    };
    for (const Case& c : cases) {
        const json subscription = json::parse(c.subscription);
        const auto mapped = zai_map_limits(quota_with(json::array()), &subscription);
        ASSERT_TRUE(mapped) << c.subscription;
        EXPECT_EQ(mapped->plan, c.plan) << c.subscription;
    }
}

TEST(ZaiMapper, Envelope) {
    EXPECT_TRUE(
        zai_check_envelope(json::parse(R"({"success": false, "msg": "No CODING PLAN found"})")));
    EXPECT_FALSE(zai_check_envelope(json::parse(R"({"success": "false", "msg": "coding plan"})")));
    EXPECT_FALSE(zai_check_envelope(json::parse(R"({"success": true, "msg": "coding plan"})")));
    EXPECT_FALSE(zai_check_envelope(json::parse(R"({"success": false, "msg": "rate limited"})")));
    EXPECT_FALSE(zai_check_envelope(json::parse(R"({"success": false})")));
    EXPECT_FALSE(zai_check_envelope(nullptr));
}

}  // namespace
}  // namespace tallyfern::providers::zai
