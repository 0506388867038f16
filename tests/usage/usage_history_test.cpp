#include <gtest/gtest.h>

#include "usage/usage_history.hpp"

namespace tallyfern::usage {
namespace {

using std::chrono::April;
using std::chrono::May;
using std::chrono::year;

const CalendarDate kToday = year(2024) / May / 20;
const CalendarDate kYesterday = year(2024) / May / 19;
constexpr std::string_view kNote = "From the local logs";

UsagePeriod period_of(const UsageAccumulator& acc, CalendarDate day = kToday) {
    auto p = aggregate_usage_by_day(acc, std::span(&day, 1), kNote);
    EXPECT_TRUE(p);
    return p ? *p : UsagePeriod{};
}

std::vector<std::string> names_of(const UsagePeriod& p) {
    std::vector<std::string> names;
    for (const auto& e : p.model_breakdown->models) {
        names.push_back(e.model);
    }
    return names;
}

TEST(UsageAccumulator, SpellingsMergeCaseInsensitivelyAndPickTheHeaviest) {
    struct Case {
        std::vector<std::pair<std::string, std::uint64_t>> records;
        std::string display;
        std::uint64_t tokens;
    };
    const Case cases[] = {
        {{{"GPT-5", 100}, {"gpt-5", 100}}, "gpt-5", 200},
        {{{"GPT-5", 300}, {"gpt-5", 100}}, "GPT-5", 400},
        // A record of 0 tokens still weighs 1.
        {{{"Opus", 0}, {"Opus", 0}, {"opus", 0}}, "Opus", 0},
        {{{"Opus", 0}, {"opus", 0}}, "opus", 0},
        // Equal weight, neither lower-case: the byte-wise smaller.
        {{{"Opus", 5}, {"OPUS", 5}}, "OPUS", 10},
        {{{"  Straße ", 5}, {"STRASSE", 1}}, "Straße", 5},
    };
    for (const auto& c : cases) {
        UsageAccumulator acc;
        for (const auto& [name, tokens] : c.records) {
            add_usage_to_day_bucket(acc, kToday, tokens, 1.0, name, std::nullopt, true);
        }
        const UsagePeriod p = period_of(acc);
        ASSERT_TRUE(p.model_breakdown);
        EXPECT_EQ(p.model_breakdown->models[0].model, c.display);
        EXPECT_EQ(p.model_breakdown->models[0].total_tokens, c.tokens);
    }
}

TEST(UsageAccumulator, BreakdownKeepsFiveModelsAndFoldsTheRestIntoOther) {
    UsageAccumulator acc;
    for (int i = 1; i <= 6; ++i) {
        add_usage_to_day_bucket(acc, kToday, 100, 1.0 + i * 0.01, "model-" + std::to_string(i),
                                std::nullopt, true);
    }
    UsagePeriod p = period_of(acc);
    EXPECT_EQ(names_of(p), (std::vector<std::string>{"model-6", "model-5", "model-4", "model-3",
                                                     "model-2", "Other"}));
    const auto& other = p.model_breakdown->models.back();
    ASSERT_TRUE(other.variants);
    ASSERT_EQ(other.variants->size(), 1u);
    EXPECT_EQ((*other.variants)[0].model, "model-1");
    EXPECT_EQ(other.cost_usd, 1.01);
    EXPECT_EQ(p.model_breakdown->source_note, kNote);

    // Below 5 % of the cost is folded even with room left; so is "Unattributed".
    UsageAccumulator small;
    add_usage_to_day_bucket(small, kToday, 10, 9.6, "big", std::nullopt, true);
    add_usage_to_day_bucket(small, kToday, 1000, 0.4, "tiny", std::nullopt, true);
    add_usage_to_day_bucket(small, kToday, 5, 50.0, " ", std::nullopt, false);
    p = period_of(small);
    EXPECT_EQ(names_of(p), (std::vector<std::string>{"big", "Other"}));
    const auto& folded = *p.model_breakdown->models.back().variants;
    ASSERT_EQ(folded.size(), 2u);
    EXPECT_EQ(folded[0].model, "Unattributed");
    EXPECT_EQ(folded[1].model, "tiny");
    EXPECT_EQ(p.model_breakdown->models.back().total_tokens, 1005u);
}

TEST(UsageAccumulator, SharesComeFromTokensWhenNothingIsPriced) {
    UsageAccumulator acc;
    add_usage_to_day_bucket(acc, kToday, 96, 0.0, "a", std::nullopt, true);
    add_usage_to_day_bucket(acc, kToday, 4, 0.0, "b", std::nullopt, true);
    EXPECT_EQ(names_of(period_of(acc)), (std::vector<std::string>{"a", "Other"}));

    // With some cost in the period, an entry without cost has share 0.
    UsageAccumulator mixed;
    add_usage_to_day_bucket(mixed, kToday, 1, 1.0, "priced", std::nullopt, true);
    add_usage_to_day_bucket(mixed, kToday, 1000, 0.0, "free", std::nullopt, true);
    const UsagePeriod p = period_of(mixed);
    EXPECT_EQ(names_of(p), (std::vector<std::string>{"priced", "Other"}));
    EXPECT_EQ((*p.model_breakdown->models.back().variants)[0].model, "free");
}

TEST(UsageAccumulator, VariantsAreShownUnlessTheOnlyOneIsTheModelItself) {
    UsageAccumulator acc;
    add_usage_to_day_bucket(acc, kToday, 10, 1.0, "gpt-5", "gpt-5", true);
    add_usage_to_day_bucket(acc, kToday, 10, 1.0, "opus", "opus-fast", true);
    add_usage_to_day_bucket(acc, kToday, 10, 2.0, "sonnet", "sonnet", true);
    add_usage_to_day_bucket(acc, kToday, 30, 2.0, "sonnet", "sonnet-1m", true);
    const UsagePeriod p = period_of(acc);
    for (const auto& e : p.model_breakdown->models) {
        if (e.model == "gpt-5") {
            EXPECT_FALSE(e.variants);
        } else if (e.model == "opus") {
            ASSERT_TRUE(e.variants);
            EXPECT_EQ((*e.variants)[0].model, "opus-fast");
        } else {
            ASSERT_TRUE(e.variants);
            ASSERT_EQ(e.variants->size(), 2u);
            // Equal cost: more tokens first.
            EXPECT_EQ((*e.variants)[0].model, "sonnet-1m");
        }
    }
}

TEST(UsageAccumulator, SumsSaturateAndOnlyBreakdownCostsAreRounded) {
    UsageAccumulator acc;
    add_usage_to_day_bucket(acc, kToday, UINT64_MAX - 1, 0.004, "a", std::nullopt, true);
    add_usage_to_day_bucket(acc, kToday, 5, 0.001, "a", std::nullopt, false);
    const UsagePeriod p = period_of(acc);
    EXPECT_EQ(p.tokens, UINT64_MAX);
    EXPECT_DOUBLE_EQ(*p.estimated_cost_usd, 0.005);
    EXPECT_TRUE(p.cost_estimated);
    EXPECT_EQ(p.model_breakdown->models[0].total_tokens, UINT64_MAX);
    EXPECT_EQ(p.model_breakdown->models[0].cost_usd, 0.01);  // 0.5 cent rounds away from zero
    EXPECT_EQ(round_to_cents(-0.005), -0.01);
    EXPECT_EQ(round_to_cents(1.234), 1.23);
}

TEST(UsageHistory, TodayYesterdayDailyRowsAndUnknownModels) {
    UsageAccumulator acc;
    add_usage_to_day_bucket(acc, kToday, 100, 0.123, "b", std::nullopt, true);
    add_usage_to_day_bucket(acc, kYesterday, 50, 0.0, "a", std::nullopt, false);
    add_usage_to_day_bucket(acc, year(2024) / April / 21, 7, 0.5, "a", std::nullopt, false);
    note_unpriced_model_for_day(acc, kYesterday, "mystery");
    // A date with notes only: no period, no row, but its names count.
    note_unpriced_model_for_day(acc, year(2024) / May / 1, " Zeta ");
    note_unpriced_model_for_day(acc, year(2024) / May / 1, "  ");

    const auto zone = platform::fixed_offset_time_zone(std::chrono::hours(-5));
    // 2024-05-21T03:00:00Z is still the 20th at UTC-5.
    const UsageHistory h = build_usage_history(acc, Timestamp{1716260400, 0}, *zone, kNote);

    ASSERT_TRUE(h.today && h.yesterday && h.last_30_days);
    EXPECT_EQ(h.today->tokens, 100u);
    EXPECT_TRUE(h.today->estimate_complete);
    EXPECT_EQ(h.yesterday->unknown_models, (std::vector<std::string>{"mystery"}));
    EXPECT_FALSE(h.yesterday->estimate_complete);
    EXPECT_FALSE(h.yesterday->cost_estimated);

    ASSERT_EQ(h.daily.size(), 3u);
    EXPECT_EQ(h.daily[0].date, "2024-04-21");
    EXPECT_EQ(h.daily[1].date, "2024-05-19");
    EXPECT_FALSE(h.daily[1].estimate_complete);
    EXPECT_EQ(h.daily[2].date, "2024-05-20");
    EXPECT_EQ(h.daily[2].estimated_cost_usd, 0.123);
    EXPECT_TRUE(h.daily[2].estimate_complete);

    EXPECT_EQ(h.unknown_models, (std::vector<std::string>{"Zeta", "mystery"}));
    EXPECT_EQ(h.last_30_days->unknown_models, h.unknown_models);
    EXPECT_FALSE(h.last_30_days->estimate_complete);
    EXPECT_EQ(h.last_30_days->tokens, 157u);
    EXPECT_EQ(h.last_30_days->model_breakdown->models[0].model, "a");

    // Nothing at all: no periods, no rows.
    const UsageHistory empty = build_usage_history({}, Timestamp{1716260400, 0}, *zone, kNote);
    EXPECT_FALSE(empty.today || empty.yesterday || empty.last_30_days);
    EXPECT_TRUE(empty.daily.empty());
}

TEST(NameOrder, CaseInsensitiveNatural) {
    const std::pair<const char*, const char*> less[] = {
        {"item2", "item10"}, {"Item2", "item2"}, {"item", "item2"},       {"a1", "a01"},
        {"a0", "a00"},       {"a9b", "a10a"},    {"abc", "ABD"},          {"x-1", "x-1a"},
        {"Émile", "émile"},  {"zola", "émile"},  {"gpt-4.1", "gpt-4.10"},
    };
    for (const auto& [a, b] : less) {
        EXPECT_TRUE(compare_names_case_insensitive(a, b) < 0) << a << " < " << b;
        EXPECT_TRUE(compare_names_case_insensitive(b, a) > 0) << b << " > " << a;
    }
    EXPECT_TRUE(compare_names_case_insensitive("item2", "item2") == 0);
}

}  // namespace
}  // namespace tallyfern::usage
