#include <gtest/gtest.h>

#include <chrono>

#include "log_capture.hpp"
#include "pricing/pricing_error.hpp"
#include "pricing/supplement.hpp"

namespace tallyfern::pricing {
namespace {

Supplement read(std::string_view text, const PatternLimits& limits = {}) {
    auto supplement = deserialize_supplement_file(text, limits);
    EXPECT_TRUE(supplement) << (supplement ? "" : supplement.error());
    return supplement ? std::move(*supplement) : Supplement{};
}

std::string rules(std::initializer_list<std::pair<const char*, const char*>> list) {
    std::string out = R"({"pricing":{},"alias_rules":[)";
    bool first = true;
    for (const auto& [pattern, canonical] : list) {
        out += first ? "" : ",";
        first = false;
        out += std::string(R"({"pattern":")") + pattern + R"(","canonical":")" + canonical + "\"}";
    }
    return out + "]}";
}

TEST(SupplementFile, ReadsEntriesWithTheirDefaults) {
    const Supplement s = read(R"({
        "$comment": "ignored", "updated_at": "2026-07-01",
        "pricing": {
            "plain": {"$comment": "no cache prices", "input_per_million": 3, "output_per_million": 15},
            "stated": {"input_per_million": 0.5, "output_per_million": 2.5,
                       "cache_write_per_million": 0.625, "cache_read_per_million": 0},
            "nulls": {"input_per_million": 1, "output_per_million": 2,
                      "cache_write_per_million": null, "cache_read_per_million": null}
        }
    })");
    EXPECT_EQ(s.updated_at, "2026-07-01");
    EXPECT_TRUE(s.fast_multipliers.empty());
    EXPECT_TRUE(s.alias_rules.empty());
    const ModelPrice& plain = s.pricing.at("plain");
    EXPECT_EQ(plain.cache_write, 3.0);
    EXPECT_EQ(plain.cache_read, 0.30000000000000004);
    EXPECT_FALSE(plain.cache_read_stated);
    EXPECT_EQ(plain.threshold, 200000u);
    EXPECT_EQ(plain.fast_multiplier, 1.0);
    EXPECT_FALSE(plain.input_above);
    const ModelPrice& stated = s.pricing.at("stated");
    EXPECT_EQ(stated.cache_write, 0.625);
    EXPECT_EQ(stated.cache_read, 0.0);
    EXPECT_TRUE(stated.cache_read_stated);
    EXPECT_FALSE(s.pricing.at("nulls").cache_read_stated);

    for (const char* bad : {
             R"({"pricing":{"x":{"output_per_million":1}}})",
             R"({"pricing":{"x":{"input_per_million":"1","output_per_million":1}}})",
             R"({"fast_multipliers":{}})",
             R"({"pricing":{},"pricing":{}})",
             R"({"pricing":{},"alias_rules":[{"pattern":"^a$"}]})",
             R"({"pricing":{},"fast_multipliers":{"a":"2"}})",
             "not json",
         }) {
        const auto result = deserialize_supplement_file(bad);
        ASSERT_FALSE(result) << bad;
        EXPECT_EQ(pricing_error_text(PricingError::supplement(result.error())),
                  "Pricing supplement is invalid JSON.");
    }
}

TEST(AliasRules, FirstMatchingRuleWinsAndPatternsSearchAnywhere) {
    const Supplement s =
        read(rules({{"gpt-5\\\\.2", "first"},
                    {"^gpt-5\\\\.2-high$", "second"},
                    {"(?i)^kimi k3(?: \\\\([^)]*\\\\))?$", "kimi-k3"},
                    {"(?i)^Composer 2\\\\.5 Fast \\\\(Auto[^)]*\\\\)$", "composer-2.5-fast"}}));
    ASSERT_EQ(s.alias_rules.size(), 4u);
    EXPECT_EQ(supplement_alias_target(s, "gpt-5.2-high"), "first");
    EXPECT_EQ(supplement_alias_target(s, "openai/gpt-5.2"), "first") << "a search, not a match";
    EXPECT_EQ(supplement_alias_target(s, "kimi k3 (auto mode)"), "kimi-k3");
    EXPECT_EQ(supplement_alias_target(s, "KIMI K3"), "kimi-k3");
    EXPECT_EQ(supplement_alias_target(s, "Composer 2.5 Fast (Auto, max)"), "composer-2.5-fast");
    EXPECT_FALSE(supplement_alias_target(s, "kimi k3 turbo"));
    EXPECT_FALSE(supplement_alias_target(s, "gpt-5-2"));
}

TEST(AliasRules, BadOrCostlyPatternsAreSkippedAndLogged) {
    testing::LogCapture log;
    PatternLimits limits;
    limits.max_pattern_bytes = 40;
    const std::string long_pattern(41, 'a');
    const Supplement s = read(rules({{"gpt-5(", "broken"},
                                     {long_pattern.c_str(), "too-long"},
                                     {"^(a+)+$", "catastrophic"},
                                     {"^gpt-5$", "gpt-5"}}),
                              limits);
    ASSERT_EQ(s.alias_rules.size(), 2u) << "the others keep their order";
    EXPECT_TRUE(log.contains("pricing supplement: invalid alias pattern 'gpt-5(' skipped: "));
    EXPECT_TRUE(log.contains("[WARN] [pricing]"));
    EXPECT_TRUE(log.contains("invalid alias pattern '" + long_pattern + "' skipped"));
    EXPECT_EQ(supplement_alias_target(s, "gpt-5"), "gpt-5");

    // Exponential backtracking stops at the match limit instead of hanging; the rule is then
    // disabled and the later rules still apply.
    const auto started = std::chrono::steady_clock::now();
    const std::string evil = std::string(5000, 'a') + "!";
    EXPECT_FALSE(supplement_alias_target(s, evil));
    EXPECT_TRUE(s.alias_rules[0].pattern->disabled());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_FALSE(supplement_alias_target(s, "aaaa")) << "a disabled rule no longer matches";
    EXPECT_EQ(supplement_alias_target(s, "gpt-5"), "gpt-5");
    EXPECT_TRUE(log.contains("alias pattern '^(a+)+$' disabled"));
}

TEST(AliasRules, TheLimitsInForceAreOurs) {
    // Each input would be matched under PCRE2's own defaults (a match limit of ten million, a
    // 32 KiB JIT stack that the raised stack below replaces); only the limits set by the code
    // switch these rules off.
    struct Case {
        const char* name;
        const char* pattern;
        std::string text;
        PatternLimits generous;
    };
    PatternLimits pcre2_default_steps;
    pcre2_default_steps.match_limit = 10'000'000;
    PatternLimits big_stack;
    big_stack.match_limit = 100'000'000;
    big_stack.heap_limit_kib = 1u << 20;
    big_stack.depth_limit = 1'000'000;
    big_stack.jit_stack_bytes = 64u << 20;
    std::string alternating;
    for (int i = 0; i < 20'000; ++i) {
        alternating += i % 2 == 0 ? 'b' : 'a';
    }
    const Case cases[] = {
        {"backtracking steps", "(a|a)+d|c", std::string(18, 'a') + "c", pcre2_default_steps},
        {"stack depth", "(a|b)*c", alternating + "c", big_stack},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::LogCapture log;
        const Supplement limited = read(rules({{c.pattern, "target"}}));
        EXPECT_FALSE(supplement_alias_target(limited, c.text));
        EXPECT_TRUE(limited.alias_rules[0].pattern->disabled());
        EXPECT_TRUE(log.contains(std::string("alias pattern '") + c.pattern + "' disabled"));

        const Supplement generous = read(rules({{c.pattern, "target"}}), c.generous);
        EXPECT_EQ(supplement_alias_target(generous, c.text), "target");
        EXPECT_FALSE(generous.alias_rules[0].pattern->disabled());
    }
}

TEST(SupplementFile, ADocumentOverTheCapIsRefusedBeforeParsing) {
    std::string doc = R"({"pricing":{},"padding":")";
    doc += std::string(kMaxSupplementBytes - doc.size() - 2, 'x') + "\"}";
    ASSERT_EQ(doc.size(), kMaxSupplementBytes);
    EXPECT_TRUE(deserialize_supplement_file(doc));
    doc.insert(doc.size() - 1, " ");
    const auto refused = deserialize_supplement_file(doc);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "pricing supplement is larger than 1048576 bytes");
}

TEST(AliasRules, InvalidUtf8NamesDoNotFailTheSearch) {
    const Supplement s = read(rules({{"(?i)^gpt-5$", "gpt-5"}, {"x", "x"}}));
    EXPECT_EQ(supplement_alias_target(s, "\xff\xfe x"), "x");
    EXPECT_FALSE(s.alias_rules[0].pattern->disabled());
}

TEST(FastMultiplier, ExactKeyThenSegmentEndsAndDashes) {
    const Supplement s = read(R"({"pricing":{},"fast_multipliers":{
        "gpt-5.5": 2.5, "claude-opus-4-6": 6.0, "gpt-5": 2.0, "composer@2": 3.0}})");
    struct Case {
        const char* name;
        std::optional<double> factor;
    };
    for (const Case& c : {
             Case{"gpt-5.5", 2.5},
             Case{"azure/claude-opus-4-6", 6.0},
             Case{"claude-opus-4-6-20260205", 6.0},
             Case{"bedrock:claude-opus-4-6:0", 6.0},
             Case{"xgpt-5-mini", 2.0},  // the byte before the key is not examined
             Case{"composer-2", 3.0},   // keys are normalised too
             Case{"claude-opus-4-60", std::nullopt},
             Case{"claude-opus-4", std::nullopt},
             Case{"gpt-4", std::nullopt},
         }) {
        EXPECT_EQ(supplement_fast_multiplier(s, c.name), c.factor) << c.name;
    }
    const auto both = supplement_fast_multiplier(s, "openai/gpt-5.5-fast");
    ASSERT_TRUE(both);
    EXPECT_EQ(*both, 2.5) << "both keys qualify there; the longer one decides";
}

TEST(NormalizeModelName, ReplacesDotsAndAtSigns) {
    EXPECT_EQ(pricing_normalize_model_name("claude-sonnet-4.5@20250929"),
              "claude-sonnet-4-5-20250929");
    EXPECT_EQ(pricing_normalize_model_name("GPT/x:y"), "GPT/x:y");
}

}  // namespace
}  // namespace tallyfern::pricing

namespace tallyfern::pricing {
namespace {

// Patterns of one text share their compiled code, not their state: a rule disabled in one
// snapshot's supplement still applies in the next one's.
TEST(AliasRules, APatternDisabledInOneSupplementStaysLiveInAnother) {
    testing::LogCapture log;
    const Supplement first = read(rules({{"^(a+)+$", "a"}}));
    const Supplement second = read(rules({{"^(a+)+$", "a"}}));
    EXPECT_FALSE(supplement_alias_target(first, std::string(5000, 'a') + "!"));
    EXPECT_TRUE(first.alias_rules[0].pattern->disabled());
    EXPECT_FALSE(second.alias_rules[0].pattern->disabled());
    EXPECT_EQ(supplement_alias_target(second, "aaa"), "a");
    const Supplement third = read(rules({{"^(a+)+$", "a"}}));
    EXPECT_EQ(supplement_alias_target(third, "aa"), "a");
}

}  // namespace
}  // namespace tallyfern::pricing
