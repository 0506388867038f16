#include "model/snapshot.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model/json_write.hpp"

namespace tallyfern {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

ProviderSnapshot full_snapshot() {
    ProviderSnapshot s;
    s.provider_id = "codex";
    s.plan = "Pro";
    QuotaWindow session;
    session.id = "session";
    session.label = "Session";
    session.used_percent = 42.5;
    session.resets_at = Timestamp{1738311330, 250'000'000};
    session.period_seconds = 18000;
    QuotaWindow spend;
    spend.id = "spend";
    spend.label = "Spend";
    spend.used_percent = 10;
    spend.period_seconds = 0;
    spend.format = QuotaFormat::Count;
    spend.used_value = 3;
    spend.limit_value = inf;  // written as null
    spend.unit = "";          // empty is kept
    spend.estimated = true;
    spend.source_note = "from local logs";
    s.quotas = {session, spend};
    s.value_metrics = {ValueMetric{"rateLimitResets",
                                   "Resets",
                                   {MetricValue{2, ValueKind::Count, "credits", false},
                                    MetricValue{1.25, ValueKind::Dollars, std::nullopt, true}},
                                   {Timestamp{1738311330, 0}}}};
    s.status_metrics = {StatusMetric{"account", "Account", "Active", StatusTone::Positive, "ok"},
                        StatusMetric{"plan", "Plan", "Free", StatusTone::Neutral, std::nullopt}};
    s.notices = {ProviderNotice{"n1", "Heads up", "Something", NoticeTone::Warning}};
    UsagePeriod today;
    today.tokens = 1200;
    today.estimated_cost_usd = 0.5;
    today.estimate_complete = true;
    today.model_breakdown = ModelUsageBreakdown{
        {ModelUsageEntry{
             "gpt-5", 1000, 0.4,
             std::vector<ModelUsageVariant>{ModelUsageVariant{"gpt-5-2025", 1000, 0.4}}},
         ModelUsageEntry{"Other", 200, std::nullopt, std::vector<ModelUsageVariant>{}},
         ModelUsageEntry{"mini", 0, inf, std::nullopt}},
        "Estimated from local logs"};
    UsagePeriod month;
    month.tokens = 18446744073709551615ull;
    month.estimated_cost_usd = std::nullopt;
    month.cost_estimated = false;
    month.estimate_complete = false;
    month.unknown_models = {"mystery"};
    s.usage.today = today;
    s.usage.last_30_days = month;
    s.usage.daily = {DailyUsage{"2025-01-31", 1200, 3.0, true},
                     DailyUsage{"not a date", 1, std::nullopt, false}};
    s.usage.unknown_models = {"mystery"};
    s.warnings = {"Local usage could not be read."};
    s.refreshed_at = Timestamp{1738311330, 1'000};
    return s;
}

constexpr const char* full_json =
    R"({"providerId":"codex","plan":"Pro","quotas":[)"
    R"({"id":"session","label":"Session","usedPercent":42.5,"resetsAt":"2025-01-31T08:15:30.250Z",)"
    R"("periodSeconds":18000,"format":"percent","usedValue":null,"limitValue":null,"estimated":false},)"
    R"({"id":"spend","label":"Spend","usedPercent":10.0,"resetsAt":null,"periodSeconds":0,)"
    R"("format":"count","usedValue":3.0,"limitValue":null,"unit":"","estimated":true,)"
    R"("sourceNote":"from local logs"}],)"
    R"("valueMetrics":[{"id":"rateLimitResets","label":"Resets","values":[)"
    R"({"number":2.0,"kind":"count","label":"credits","estimated":false},)"
    R"({"number":1.25,"kind":"dollars","estimated":true}],"expiriesAt":["2025-01-31T08:15:30Z"]}],)"
    R"("statusMetrics":[{"id":"account","label":"Account","text":"Active","tone":"positive",)"
    R"("subtitle":"ok"},{"id":"plan","label":"Plan","text":"Free","tone":"neutral"}],)"
    R"("notices":[{"id":"n1","title":"Heads up","message":"Something","tone":"warning"}],)"
    R"("usage":{"today":{"tokens":1200,"estimatedCostUsd":0.5,"costEstimated":true,)"
    R"("estimateComplete":true,"modelBreakdown":{"models":[)"
    R"({"model":"gpt-5","totalTokens":1000,"costUsd":0.4,"variants":[)"
    R"({"model":"gpt-5-2025","totalTokens":1000,"costUsd":0.4}]},)"
    R"({"model":"Other","totalTokens":200,"costUsd":null,"variants":[]},)"
    R"({"model":"mini","totalTokens":0,"costUsd":null}],"sourceNote":"Estimated from local logs"},)"
    R"("unknownModels":[]},"yesterday":null,)"
    R"("last30Days":{"tokens":18446744073709551615,"estimatedCostUsd":null,"costEstimated":false,)"
    R"("estimateComplete":false,"modelBreakdown":null,"unknownModels":["mystery"]},)"
    R"("daily":[{"date":"2025-01-31","tokens":1200,"estimatedCostUsd":3.0,"estimateComplete":true},)"
    R"({"date":"not a date","tokens":1,"estimatedCostUsd":null,"estimateComplete":false}],)"
    R"("unknownModels":["mystery"]},"warnings":["Local usage could not be read."],)"
    R"("refreshedAt":"2025-01-31T08:15:30.000001Z"})";

TEST(ProviderSnapshot, WritesEveryOmissionAndNullRuleAndReadsBackWhole) {
    const ProviderSnapshot s = full_snapshot();
    const std::string text = write_provider_snapshot(s);
    EXPECT_EQ(text, full_json);

    const auto back = read_provider_snapshot(text);
    ASSERT_TRUE(back) << back.error().message;
    // Non-finite amounts come back absent; the written form of the read value is unchanged.
    ProviderSnapshot expected = s;
    expected.quotas[1].limit_value.reset();
    expected.usage.today->model_breakdown->models[2].cost_usd.reset();
    EXPECT_EQ(back->quotas, expected.quotas);
    EXPECT_EQ(back->usage, expected.usage);
    EXPECT_EQ(back->status_metrics, expected.status_metrics);
    EXPECT_EQ(back->notices, expected.notices);
    EXPECT_EQ(back->refreshed_at, expected.refreshed_at);
    EXPECT_EQ(write_provider_snapshot(*back), text);
}

TEST(ProviderSnapshot, DefaultsApplyOnlyToMissingKeys) {
    const auto r = read_provider_snapshot(
        R"({"providerId":"p","quotas":[{"id":"w","label":"W","usedPercent":1,"periodSeconds":60,)"
        R"("resetsAt":"2025-01-31T10:15:30+02:00","extra":[1,{"x":2}]}],)"
        R"("statusMetrics":[{"id":"s","label":"S","text":"T"}],)"
        R"("valueMetrics":[{"id":"v","label":"V","values":[{"number":3,"kind":"count"}]}],)"
        R"("usage":{"daily":[],"unknownModels":[],"today":null,)"
        R"("yesterday":{"tokens":1,"estimateComplete":true}},"warnings":[],)"
        R"("refreshedAt":"2025-01-31T08:15:30Z"})");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(write_provider_snapshot(*r),
              R"({"providerId":"p","plan":null,"quotas":[{"id":"w","label":"W","usedPercent":1.0,)"
              R"("resetsAt":"2025-01-31T08:15:30Z","periodSeconds":60,"format":"percent",)"
              R"("usedValue":null,"limitValue":null,"estimated":false}],)"
              R"("valueMetrics":[{"id":"v","label":"V","values":[{"number":3.0,"kind":"count",)"
              R"("estimated":false}],"expiriesAt":[]}],)"
              R"("statusMetrics":[{"id":"s","label":"S","text":"T","tone":"neutral"}],)"
              R"("notices":[],"usage":{"today":null,"yesterday":{"tokens":1,)"
              R"("estimatedCostUsd":null,"costEstimated":true,"estimateComplete":true,)"
              R"("modelBreakdown":null,"unknownModels":[]},"last30Days":null,"daily":[],)"
              R"("unknownModels":[]},"warnings":[],"refreshedAt":"2025-01-31T08:15:30Z"})");
}

std::string snapshot_with(std::string_view quota, std::string_view extra = "",
                          std::string_view usage = R"({"daily":[],"unknownModels":[]})") {
    return std::string(R"({"providerId":"p","quotas":[)") + std::string(quota) + "]," +
           std::string(extra) + R"("usage":)" + std::string(usage) +
           R"(,"warnings":[],"refreshedAt":"2025-01-31T08:15:30Z"})";
}

std::string failure(const std::string& text) {
    const auto r = read_provider_snapshot(text);
    if (r) {
        return "(read)";
    }
    // The rules are checked here, not positions (those are the reader's tests).
    const std::string& m = r.error().message;
    return m.substr(0, m.find(" at line "));
}

TEST(ProviderSnapshot, ReadFailures) {
    const std::string w = R"("id":"w","label":"W","usedPercent":1,"periodSeconds":60)";
    struct Case {
        std::string json;
        const char* message;
    };
    const Case cases[] = {
        {R"({"providerId":"p","quotas":[],"usage":{"daily":[],"unknownModels":[]},)"
         R"("refreshedAt":"2025-01-31T08:15:30Z"})",
         "missing field `warnings`"},
        {snapshot_with("{" + w + R"(,"format":null})"), "expected value"},
        {snapshot_with("{" + w + R"(,"format":"Percent"})"),
         "unknown variant `Percent`, expected one of `percent`, `dollars`, `count`"},
        {snapshot_with(R"({"id":"w","label":"W","usedPercent":1,"periodSeconds":-1})"),
         "invalid value: integer `-1`, expected u64"},
        {snapshot_with(R"({"id":"w","label":"W","usedPercent":1,"periodSeconds":1.5})"),
         "invalid type: floating point `1.5`, expected u64"},
        {snapshot_with(R"({"id":"w","label":"W","usedPercent":null,"periodSeconds":1})"),
         "invalid type: null, expected f64"},
        {snapshot_with("{" + w + R"(,"estimated":null})"),
         "invalid type: null, expected a boolean"},
        {snapshot_with("{" + w + "}", R"("valueMetrics":null,)"),
         "invalid type: null, expected a sequence"},
        {snapshot_with("{" + w + R"(,"id":"again"})"), "duplicate field `id`"},
        {snapshot_with("", R"("notices":[{"id":"n","title":"t","message":"m"}],)"),
         "missing field `tone`"},
        {snapshot_with("", R"("notices":[{"id":"n","title":"t","message":"m","tone":"danger"}],)"),
         "unknown variant `danger`, expected `info` or `warning`"},
        {snapshot_with("", R"("statusMetrics":[{"id":"s","label":"S","text":"T","tone":null}],)"),
         "expected value"},
        {snapshot_with("",
                       R"("valueMetrics":[{"id":"v","label":"V","values":[],"expiriesAt":null}],)"),
         "invalid type: null, expected a sequence"},
        {snapshot_with(
             "", R"("valueMetrics":[{"id":"v","label":"V","values":[],"expiriesAt":[null]}],)"),
         "invalid type: null, expected an RFC 3339 formatted date and time string"},
        {snapshot_with(
             "",
             R"("valueMetrics":[{"id":"v","label":"V","values":[{"number":1,"kind":"Count"}]}],)"),
         "unknown variant `Count`, expected `count` or `dollars`"},
        {snapshot_with("", "", R"({"daily":[]})"), "missing field `unknownModels`"},
        {snapshot_with("", "", R"({"daily":[],"unknownModels":null})"),
         "invalid type: null, expected a sequence"},
        {snapshot_with("", "", R"({"daily":[],"unknownModels":[],"today":{"tokens":1}})"),
         "missing field `estimateComplete`"},
        {snapshot_with("", "", R"({"daily":[],"unknownModels":[],"today":{}})"),
         "missing field `tokens`"},
        {snapshot_with(
             "", "",
             R"({"daily":[{"date":"d","tokens":18446744073709551616,"estimateComplete":true}],"unknownModels":[]})"),
         "invalid type: floating point `1.8446744073709552e19`, expected u64"},
        {snapshot_with(
             "", "",
             R"({"daily":[],"unknownModels":[],"today":{"tokens":1,"estimateComplete":true,"modelBreakdown":{"models":[{"model":"m","totalTokens":1,"variants":null}]}}})"),
         "missing field `sourceNote`"},
        {snapshot_with("", R"("refreshedAt":"2025-01-31T08:15:30Z",)"),
         "duplicate field `refreshedAt`"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure(c.json), c.message) << c.json;
    }
}

TEST(ProviderSnapshot, NonFiniteRequiredNumbersAreWrittenAsNullAndThenDoNotRead) {
    ProviderSnapshot s = full_snapshot();
    s.quotas[0].used_percent = nan;
    std::string text = write_provider_snapshot(s);
    EXPECT_NE(text.find(R"("usedPercent":null)"), std::string::npos);
    EXPECT_EQ(failure(text), "invalid type: null, expected f64");

    s = full_snapshot();
    s.value_metrics[0].values[0].number = -inf;
    text = write_provider_snapshot(s);
    EXPECT_NE(text.find(R"({"number":null,"kind":"count")"), std::string::npos);
    EXPECT_EQ(failure(text), "invalid type: null, expected f64");
}

TEST(ProviderSnapshot, NumbersKeepTheirShortestForm) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {{3, "3.0"},
                          {0.1, "0.1"},
                          {-0.0, "-0.0"},
                          {1e16, "1e16"},
                          {1e15, "1000000000000000.0"},
                          {1.5e-7, "1.5e-7"},
                          {0.00001, "0.00001"},
                          {123.456, "123.456"},
                          {5e-324, "5e-324"},
                          {1.7976931348623157e308, "1.7976931348623157e308"}};
    for (const auto& c : cases) {
        QuotaWindow w;
        w.used_percent = c.value;
        const std::string text = json::write_text(w);
        EXPECT_NE(text.find(std::string(R"("usedPercent":)") + c.text + ","), std::string::npos)
            << text;
        const auto back = json::read_text<QuotaWindow>(text);
        ASSERT_TRUE(back) << back.error().message;
        EXPECT_EQ(back->used_percent, c.value);
        EXPECT_EQ(std::signbit(back->used_percent), std::signbit(c.value));
    }
}

}  // namespace
}  // namespace tallyfern
