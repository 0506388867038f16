#include <gtest/gtest.h>

#include <set>

#include "model/json_read.hpp"
#include "pricing/builtin_documents.hpp"
#include "pricing/records.hpp"
#include "support/temp_home.hpp"

namespace tallyfern::pricing {
namespace {

const PricingSnapshot& builtin_snapshot() {
    static const auto snapshot = [] {
        testing::TempDir empty;
        auto loaded = load_pricing_snapshot(empty.path() / "pricing", builtin_documents());
        EXPECT_TRUE(loaded) << (loaded ? "" : pricing_error_text(loaded.error()));
        return *loaded;
    }();
    return *snapshot;
}

TEST(BuiltinCatalogs, TellingRowsArePresent) {
    const PricingSnapshot& s = builtin_snapshot();
    const auto& litellm = s.litellm().models;
    const auto& models_dev = s.models_dev().models;
    EXPECT_GT(litellm.size(), 2000u);
    EXPECT_GT(models_dev.size(), 2000u);
    EXPECT_TRUE(s.litellm().retrieved_at);
    EXPECT_TRUE(s.models_dev().retrieved_at);

    const ModelPrice& opus = litellm.at("claude-opus-4-6");
    EXPECT_EQ((std::array{opus.cache_read, opus.cache_write, opus.input, opus.output}),
              (std::array{0.5, 6.25, 5.0, 25.0}));
    const ModelPrice& gemini = litellm.at("gemini-2.5-pro");
    EXPECT_EQ((std::array{gemini.cache_read, gemini.cache_write, gemini.input, gemini.output}),
              (std::array{0.125, 1.25, 1.25, 10.0}));
    EXPECT_EQ(gemini.input_above, 2.5);
    EXPECT_EQ(gemini.output_above, 15.0);
    EXPECT_EQ(gemini.cache_read_above, 0.25);
    EXPECT_EQ(litellm.at("claude-opus-5").fast_multiplier, 2.0);
    const ModelPrice& bedrock = litellm.at("anthropic.claude-sonnet-4-20250514-v1:0");
    EXPECT_TRUE(bedrock.input_above && bedrock.output_above && bedrock.cache_write_above &&
                bedrock.cache_read_above);
    EXPECT_TRUE(litellm.contains("vertex_ai/claude-sonnet-4-5"));
    EXPECT_TRUE(litellm.contains("anthropic.claude-sonnet-4-5-20250929-v1:0"));

    const ModelPrice& dev_opus = models_dev.at("claude-opus-4-6");
    EXPECT_EQ(
        (std::array{dev_opus.cache_read, dev_opus.cache_write, dev_opus.input, dev_opus.output}),
        (std::array{0.5, 5.0, 5.0, 25.0}));
}

TEST(BuiltinSupplement, TellingRowsAndRules) {
    const Supplement& s = builtin_snapshot().supplement();
    ASSERT_TRUE(s.updated_at);
    EXPECT_TRUE(parse_rfc3339(*s.updated_at)) << "a full RFC 3339 time";
    const ModelPrice& composer = s.pricing.at("composer-2");
    EXPECT_EQ(
        (std::array{composer.input, composer.cache_write, composer.cache_read, composer.output}),
        (std::array{0.5, 0.5, 0.2, 2.5}));
    EXPECT_EQ(s.fast_multipliers.at("gpt-5.5"), 2.5);
    EXPECT_EQ(s.fast_multipliers.at("claude-opus-4-6"), 6.0);
    EXPECT_EQ(supplement_fast_multiplier(s, "azure/claude-opus-4-6"), 6.0);

    struct Case {
        const char* name;
        const char* canonical;
    };
    for (const Case& c : {
             Case{"composer", "composer-2.5"},
             Case{"gpt-5.5-xhigh-fast", "gpt-5.5-fast"},
             Case{"gpt-5.5-fast", "gpt-5.5-fast"},
             Case{"Composer 2.5 Fast (Auto)", "composer-2.5-fast"},
             Case{"kimi k3 (auto mode)", "kimi-k3"},
             Case{"Kimi K3", "kimi-k3"},
             Case{"claude-4.5-sonnet-thinking", "claude-sonnet-4-5"},
             Case{"gpt-5.2-high", "gpt-5.2"},
         }) {
        EXPECT_EQ(supplement_alias_target(s, c.name), c.canonical) << c.name;
    }
}

TEST(BuiltinSupplement, EveryRuleIsAnchoredCompilesAndLeadsToAPrice) {
    const auto file = json::read_text<SupplementFile>(builtin_supplement_document());
    ASSERT_TRUE(file) << file.error().message;
    ASSERT_TRUE(file->alias_rules);
    const PricingSnapshot& snapshot = builtin_snapshot();
    EXPECT_EQ(snapshot.supplement().alias_rules.size(), file->alias_rules->size())
        << "every built-in pattern compiles";

    // Canonical names the catalogs do not price yet; the supplement can add them later.
    const std::set<std::string> unpriced{"composer-2.5",    "composer-2.5-fast", "composer-1-fast",
                                         "composer-2-fast", "kimi-k3",           "gpt-5.6-sol",
                                         "gpt-5.6-luna",    "gpt-5.6-terra"};
    for (const SupplementRule& rule : *file->alias_rules) {
        const std::string_view pattern = rule.pattern;
        EXPECT_TRUE(pattern.starts_with("^") || pattern.starts_with("(?i)^")) << pattern;
        EXPECT_TRUE(pattern.ends_with("$")) << pattern;
        if (!unpriced.contains(rule.canonical)) {
            EXPECT_TRUE(pricing_resolve_model_price(snapshot, rule.canonical)) << rule.canonical;
        }
    }
}

}  // namespace
}  // namespace tallyfern::pricing
