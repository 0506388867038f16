#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "pricing/snapshot.hpp"

namespace tallyfern::pricing {
namespace {

ModelPrice price(double input, double output = 0.0) {
    ModelPrice p;
    p.input = input;
    p.output = output == 0.0 ? input * 5 : output;
    p.cache_write = input * 1.25;
    p.cache_read = input * 0.1;
    return p;
}

Supplement supplement(std::string_view text) {
    auto s = deserialize_supplement_file(text);
    EXPECT_TRUE(s) << (s ? "" : s.error());
    return s ? std::move(*s) : Supplement{};
}

// A small world: the supplement prices two models, LiteLLM holds a family of keys, models_dev
// a few names of its own.
std::shared_ptr<const PricingSnapshot> fixture() {
    Supplement s = supplement(R"({
        "pricing": {
            "composer-2": {"input_per_million": 0.5, "output_per_million": 2.5},
            "claude-opus-5-fast": {"input_per_million": 50, "output_per_million": 250},
            "base-one": {"input_per_million": 1, "output_per_million": 2}
        },
        "fast_multipliers": {"base-one": 2.0, "claude-sonnet-4-5": 3.0},
        "alias_rules": [
            {"pattern": "^claude-4\\.5-sonnet(?:-thinking)?$", "canonical": "claude-sonnet-4-5"},
            {"pattern": "^unpriced-alias$", "canonical": "nowhere"},
            {"pattern": "^self$", "canonical": "self"}
        ]
    })");
    CompactCatalog litellm;
    litellm.models["claude-sonnet-4-5"] = price(3);
    litellm.models["claude-3-haiku"] = price(0.25);
    litellm.models["gpt-4"] = price(30);
    litellm.models["claude-opus-5"] = price(5);
    litellm.models["claude-opus-5"].fast_multiplier = 2.0;
    litellm.models["abc-12"] = price(7);
    litellm.models["abd-12"] = price(8);
    litellm.models["self"] = price(11);
    CompactCatalog models_dev;
    models_dev.models["dev-only"] = price(13);
    models_dev.models["dev-only-fast"] = price(14);
    models_dev.models["-fast"] = price(15);
    models_dev.models["claude-sonnet-4-5"] = price(99);
    return std::make_shared<const PricingSnapshot>(std::move(s), std::move(litellm),
                                                   std::move(models_dev));
}

TEST(ContainsModelToken, MatchesWholeTokensAndDateSuffixes) {
    struct Case {
        const char* text;
        const char* needle;
        bool expected;
    };
    for (const Case& c : {
             Case{"claude-sonnet-4-5-20250929", "claude-sonnet-4-5", true},
             Case{"claude-sonnet-4-5-20250929-v1", "claude-sonnet-4-5", true},
             Case{"claude-sonnet-4-5-20250929x", "claude-sonnet-4-5", false},
             Case{"gpt-4-0613", "gpt-4", false},
             Case{"gpt-4.1", "gpt-4", false},
             Case{"gpt-4-turbo", "gpt-4", true},
             Case{"gpt-4-", "gpt-4", true},
             Case{"gpt-4o", "gpt-4", false},
             Case{"xgpt-4", "gpt-4", false},
             Case{"anthropic/claude-3-haiku", "claude-3-haiku", true},
             Case{"gpt-4 gpt-4-0613", "gpt-4", true},
             Case{"gpt-4-0613 gpt-4", "gpt-4", true},  // a later position qualifies
             Case{"gpt-4-12345678-x", "gpt-4", true},
             Case{"gpt-4-1234567", "gpt-4", false},
             Case{"mini-x", "mini", true},  // a needle ending in a letter takes any separator
             Case{"gpt", "gpt-4", false},
             Case{"gpt-4", "", false},
         }) {
        EXPECT_EQ(contains_model_token(c.text, c.needle), c.expected)
            << c.text << " / " << c.needle;
    }
}

TEST(FamilyMatch, LongestRelatedKeyWinsThenByteOrder) {
    std::map<std::string, ModelPrice, std::less<>> models;
    models["claude-sonnet-4-5"] = price(3);
    models["claude-sonnet-4-5-x"] = price(4);
    models["gpt-4"] = price(30);
    const auto hit = pricing_family_match(models, "claude-sonnet-4-5-20250929");
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->first, "claude-sonnet-4-5");
    EXPECT_FALSE(pricing_family_match(models, "gpt-4-0613"));
    EXPECT_FALSE(pricing_family_match(models, "gpt-4.1"));

    const auto longer = pricing_family_match(models, "claude-sonnet-4-5");
    ASSERT_TRUE(longer);
    EXPECT_EQ(longer->first, "claude-sonnet-4-5-x") << "key containing the name, longer wins";

    std::map<std::string, ModelPrice, std::less<>> ties;
    ties["abd-1"] = price(1);
    ties["abc-1"] = price(2);
    const auto tie = pricing_family_match(ties, "x abd-1 abc-1");
    ASSERT_TRUE(tie);
    EXPECT_EQ(tie->first, "abc-1");

    EXPECT_TRUE(pricing_names_related("claude-sonnet-4-5", "claude-sonnet-4.5"))
        << "related through normalisation only";
    EXPECT_FALSE(contains_model_token("claude-sonnet-4.5", "claude-sonnet-4-5"));
}

TEST(Resolution, OrderOfTheTables) {
    const auto snapshot = fixture();
    struct Case {
        const char* name;
        std::optional<double> input;
        const char* why;
    };
    for (const Case& c : {
             Case{"composer-2", 0.5, "supplement"},
             Case{"claude-sonnet-4-5", 3.0, "LiteLLM before models_dev"},
             Case{"claude-sonnet-4-5-20250929", 3.0, "family match"},
             Case{"anthropic/claude-3-haiku", 0.25, "'/' bounds a token"},
             Case{"claude-sonnet-4.5", 3.0, "family match through normalisation"},
             Case{"gpt-4-0613", std::nullopt, "a further version number is another model"},
             Case{"dev-only", 13.0, "models_dev last"},
             Case{"dev-only-fast", 14.0, "fast name without base: the full name in models_dev"},
             Case{"-fast", 15.0, "no base, no family: only the exact tables"},
             Case{"claude-opus-5-fast", 50.0, "a priced fast name is taken as it stands"},
             Case{"Composer-2", std::nullopt, "case is never folded"},
             Case{"unknown", std::nullopt, "no table"},
         }) {
        const auto found = pricing_resolve_model_price(*snapshot, c.name);
        EXPECT_EQ(found ? std::optional(found->input) : std::nullopt, c.input)
            << c.name << ": " << c.why;
    }
}

TEST(Resolution, FastVariantsScaleTheirBase) {
    const auto snapshot = fixture();
    EXPECT_FALSE(pricing_resolve_model_price(*snapshot, "abc-12-fast"))
        << "a base with no factor anywhere gives no price";

    const auto own = pricing_resolve_model_price(*snapshot, "claude-opus-5-fast");
    ASSERT_TRUE(own);
    EXPECT_EQ(own->input, 50.0);
    EXPECT_EQ(own->fast_multiplier, 1.0);

    // Base priced by the supplement with multiplier 1.0, factor from fast_multipliers.
    const auto base_one = pricing_resolve_model_price(*snapshot, "base-one-fast");
    ASSERT_TRUE(base_one);
    EXPECT_EQ(base_one->input, 2.0);
    EXPECT_EQ(base_one->output, 4.0);
    EXPECT_EQ(base_one->cache_write, 2.0);
    EXPECT_EQ(base_one->cache_read, 0.2);
    EXPECT_EQ(base_one->fast_multiplier, 1.0) << "fast counts must not double it again";
    EXPECT_FALSE(base_one->cache_read_stated);
    EXPECT_EQ(base_one->threshold, 200000u);

    // Base through the family match: the factor of the winning key is used.
    const auto family = pricing_resolve_model_price(*snapshot, "claude-sonnet-4-5-20250929-fast");
    ASSERT_TRUE(family);
    EXPECT_EQ(family->input, 9.0);

    // Own multiplier of a LiteLLM base, applied to the above-threshold prices as well.
    CompactCatalog litellm;
    ModelPrice tiered = price(5);
    tiered.fast_multiplier = 2.0;
    tiered.input_above = 10;
    tiered.cache_read_above = 1;
    litellm.models["opus"] = tiered;
    const PricingSnapshot other(Supplement{}, std::move(litellm), CompactCatalog{});
    const auto fast = pricing_resolve_model_price(other, "opus-fast");
    ASSERT_TRUE(fast);
    EXPECT_EQ(fast->input, 10.0);
    EXPECT_EQ(fast->input_above, 20.0);
    EXPECT_EQ(fast->cache_read_above, 2.0);
    EXPECT_FALSE(fast->output_above);
}

TEST(LookupModelPrice, AliasesFirstAndTheMemoRemembersMisses) {
    const auto snapshot = fixture();
    EXPECT_EQ(lookup_model_price(*snapshot, "claude-4.5-sonnet-thinking")->input, 3.0);
    EXPECT_FALSE(lookup_model_price(*snapshot, "unpriced-alias")) << "falls back to the name";
    EXPECT_EQ(lookup_model_price(*snapshot, "self")->input, 11.0);

    EXPECT_FALSE(snapshot->memo_find("never-seen"));
    EXPECT_FALSE(lookup_model_price(*snapshot, "never-seen"));
    const auto remembered = snapshot->memo_find("never-seen");
    ASSERT_TRUE(remembered);
    EXPECT_FALSE(*remembered) << "a miss is stored as no price";

    // A remembered answer is returned without resolving again.
    snapshot->memo_store("never-seen", price(42));
    EXPECT_EQ(lookup_model_price(*snapshot, "never-seen")->input, 42.0);
    const auto cost = estimate_token_cost(*snapshot, "never-seen", {.input = 1'000'000}, false);
    EXPECT_TRUE(cost.found);
    EXPECT_EQ(cost.cost_usd, 42.0);
}

TEST(LookupModelPrice, ConcurrentLookupsAndStoresAgree) {
    const auto snapshot = fixture();
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) {
        names.push_back(i % 3 == 0 ? "claude-sonnet-4-5-" + std::to_string(20250000 + i)
                                   : "unknown-" + std::to_string(i));
    }
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                for (std::size_t i = t; i < names.size() + t; ++i) {
                    const std::string& name = names[i % names.size()];
                    const auto found = lookup_model_price(*snapshot, name);
                    if (found != pricing_resolve_model_price(*snapshot, name)) {
                        ++wrong;
                    }
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    for (const std::string& name : names) {
        EXPECT_TRUE(snapshot->memo_find(name)) << name;
    }
}

TEST(EstimateTokenCost, FormulaTiersAndFastMode) {
    ModelPrice p;
    p.input = 3;
    p.output = 15;
    p.cache_write = 3.75;
    p.cache_read = 0.3;
    p.input_above = 6;
    p.output_above = 22.5;
    p.cache_read_above = 0.6;  // no cache_write_above
    p.fast_multiplier = 2.0;

    // At exactly the threshold the base prices apply.
    const TokenCounts at{.input = 100'000,
                         .cache_write_5m = 50'000,
                         .cache_write_1h = 30'000,
                         .cache_read = 20'000,
                         .output = 1'000};
    const double base =
        ((100'000.0 * 3 + 1'000.0 * 15) + 50'000.0 * 3.75 + 30'000.0 * 6 + 20'000.0 * 0.3) / 1e6;
    EXPECT_DOUBLE_EQ(token_cost(p, at, true), base);
    EXPECT_EQ(token_cost(p, at, true), token_cost(p, at, false));

    // One token more: the present above-threshold prices replace theirs; the 5-minute cache
    // writes keep cache_write, the 1-hour ones cost twice input_above.
    TokenCounts above = at;
    above.input += 1;
    const double tiered =
        ((100'001.0 * 6 + 1'000.0 * 22.5) + 50'000.0 * 3.75 + 30'000.0 * 12 + 20'000.0 * 0.6) / 1e6;
    EXPECT_DOUBLE_EQ(token_cost(p, above, true), tiered);
    EXPECT_DOUBLE_EQ(
        token_cost(p, above, false),
        ((100'001.0 * 3 + 1'000.0 * 15) + 50'000.0 * 3.75 + 30'000.0 * 6 + 20'000.0 * 0.3) / 1e6);

    TokenCounts fast = above;
    fast.fast = true;
    EXPECT_DOUBLE_EQ(token_cost(p, fast, true), 2 * tiered);

    // Counts near the top of u64 saturate the context sum instead of wrapping to a small one.
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    const TokenCounts huge{.input = kMax, .cache_read = 2};
    EXPECT_GT(token_cost(p, huge, true), token_cost(p, huge, false));

    const auto snapshot = fixture();
    const auto missing = estimate_token_cost(*snapshot, "unknown", at, true);
    EXPECT_FALSE(missing.found);
    EXPECT_EQ(missing.cost_usd, 0.0);
}

}  // namespace
}  // namespace tallyfern::pricing
