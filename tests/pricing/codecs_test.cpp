#include <gtest/gtest.h>

#include "model/number_text.hpp"
#include "pricing/codecs.hpp"
#include "pricing/compact_catalog.hpp"
#include "pricing/price_table.hpp"

namespace tallyfern::pricing {
namespace {

ModelPrice only(const std::expected<CompactCatalog, FeedError>& catalog, const std::string& name) {
    EXPECT_TRUE(catalog.has_value());
    const auto it = catalog->models.find(name);
    EXPECT_NE(it, catalog->models.end()) << name;
    return it == catalog->models.end() ? ModelPrice{} : it->second;
}

TEST(LiteLlmCodec, DerivesMissingPricesAndScalesToPerMillion) {
    const auto catalog = pricing_decode_litellm(R"({
        "plain": {"input_cost_per_token": 0.000003, "output_cost_per_token": 0.000015},
        "full": {"input_cost_per_token": 1.25e-6, "output_cost_per_token": 1e-5,
                 "cache_creation_input_token_cost": 1.5e-6, "cache_read_input_token_cost": 0,
                 "input_cost_per_token_above_200k_tokens": 2.5e-6,
                 "output_cost_per_token_above_200k_tokens": 1.5e-5,
                 "cache_creation_input_token_cost_above_200k_tokens": "3e-6",
                 "provider_specific_entry": {"fast": 2}},
        "integers": {"input_cost_per_token": 1, "output_cost_per_token": 2}
    })");
    const ModelPrice plain = only(catalog, "plain");
    EXPECT_EQ(plain.input, 3.0);
    EXPECT_EQ(plain.output, 15.0);
    EXPECT_EQ(plain.cache_write, 3.0);
    EXPECT_EQ(plain.cache_read, 0.30000000000000004);
    EXPECT_FALSE(plain.cache_read_stated);
    EXPECT_EQ(plain.fast_multiplier, 1.0);
    EXPECT_EQ(plain.threshold, 200000u);
    EXPECT_FALSE(plain.input_above || plain.output_above || plain.cache_write_above ||
                 plain.cache_read_above);

    const ModelPrice full = only(catalog, "full");
    EXPECT_EQ(full.cache_write, 1.5e-6 * 1e6);
    EXPECT_EQ(full.cache_read, 0.0);
    EXPECT_TRUE(full.cache_read_stated);
    EXPECT_EQ(full.input_above, 2.5e-6 * 1e6);
    EXPECT_EQ(full.output_above, 1.5e-5 * 1e6);
    EXPECT_FALSE(full.cache_write_above) << "a string is no price";
    EXPECT_FALSE(full.cache_read_above);
    EXPECT_EQ(full.fast_multiplier, 2.0) << "the multiplier is not scaled";

    EXPECT_EQ(only(catalog, "integers").input, 1e6);
}

TEST(LiteLlmCodec, SkipsUnusableEntriesAndReportsEmptyFeeds) {
    const auto catalog = pricing_decode_litellm(R"({
        "sample_spec": "not an object",
        "string_price": {"input_cost_per_token": "0.000003", "output_cost_per_token": 0.1},
        "no_output": {"input_cost_per_token": 0.1},
        "kept": {"input_cost_per_token": 0.1, "output_cost_per_token": 0.2}
    })");
    ASSERT_TRUE(catalog);
    ASSERT_EQ(catalog->models.size(), 1u);
    EXPECT_TRUE(catalog->models.contains("kept"));
    EXPECT_FALSE(catalog->retrieved_at);

    struct Case {
        const char* feed;
        FeedErrorKind kind;
        const char* text;
    };
    for (const Case& c : {
             Case{R"({"a": {"input_cost_per_token": "1", "output_cost_per_token": 1}})",
                  FeedErrorKind::NoUsableEntries,
                  "Pricing feed contained no usable model entries."},
             Case{"{}", FeedErrorKind::NoUsableEntries,
                  "Pricing feed contained no usable model entries."},
             Case{R"([{"input_cost_per_token": 1}])", FeedErrorKind::NotAnObject,
                  "Pricing feed is not a JSON object."},
             Case{"<html>rate limited</html>", FeedErrorKind::InvalidJson,
                  "Pricing feed is invalid JSON."},
         }) {
        for (auto decode : {pricing_decode_litellm, pricing_decode_models_dev}) {
            const auto result = decode(c.feed);
            ASSERT_FALSE(result) << c.feed;
            EXPECT_EQ(result.error().kind, c.kind) << c.feed;
            EXPECT_EQ(feed_error_text(result.error()), c.text);
        }
    }
}

TEST(ModelsDevCodec, FirstProviderInByteOrderWinsAndCostsStayPerMillion) {
    const auto catalog = pricing_decode_models_dev(R"({
        "zeta": {"models": {"shared": {"cost": {"input": 9, "output": 9}}}},
        "alpha": {"models": {
            "shared": {"cost": {"input": 5, "output": 25}},
            "cached": {"cost": {"input": 1, "output": 2, "cache_write": 1.25, "cache_read": 0.1}},
            "free": {"cost": {"input": 0, "output": 0}},
            "no_cost": {"name": "x"},
            "text_cost": {"cost": {"input": "1", "output": 2}}}},
        "Beta": {"models": {"shared": {"cost": {"input": 7, "output": 7}}}},
        "broken": {"models": ["not", "an", "object"]},
        "scalar": 3
    })");
    ASSERT_TRUE(catalog);
    EXPECT_EQ(catalog->models.size(), 3u);
    const ModelPrice shared = only(catalog, "shared");
    EXPECT_EQ(shared.input, 7.0) << "\"Beta\" sorts before \"alpha\" byte-wise";
    const ModelPrice cached = only(catalog, "cached");
    EXPECT_EQ(cached.cache_write, 1.25);
    EXPECT_EQ(cached.cache_read, 0.1);
    EXPECT_TRUE(cached.cache_read_stated);
    const ModelPrice free = only(catalog, "free");
    EXPECT_EQ(free.cache_read, 0.0);
    EXPECT_FALSE(free.cache_read_stated);
    EXPECT_EQ(free.fast_multiplier, 1.0);
    EXPECT_FALSE(free.input_above);
}

TEST(FeedCodecs, RepeatedKeysAndPlacesReadAsInTheParsedDocument) {
    // The later of two equal keys wins, whole; only the listed places are read.
    struct Case {
        const char* name;
        std::expected<CompactCatalog, FeedError> (*decode)(std::string_view);
        const char* feed;
        std::optional<double> input;  // of model "m"; nothing: no usable entry at all
        double fast = 1.0;
    };
    const Case cases[] = {
        {"later entry replaces", pricing_decode_litellm,
         R"({"m":{"input_cost_per_token":1},"m":{"input_cost_per_token":2,"output_cost_per_token":1}})",
         2e6},
        {"later non-object removes", pricing_decode_litellm,
         R"({"m":{"input_cost_per_token":1,"output_cost_per_token":1},"m":"gone"})", std::nullopt},
        {"later field wins", pricing_decode_litellm,
         R"({"m":{"input_cost_per_token":1,"output_cost_per_token":1,"input_cost_per_token":"x"}})",
         std::nullopt},
        {"deeper fields are not the entry's", pricing_decode_litellm,
         R"({"m":{"x":{"input_cost_per_token":5},"input_cost_per_token":1,"output_cost_per_token":1}})",
         1e6},
        {"fast inside the provider entry", pricing_decode_litellm,
         R"({"m":{"input_cost_per_token":1,"output_cost_per_token":1,"fast":3,)"
         R"("provider_specific_entry":{"fast":2,"x":{"fast":4}}}})",
         1e6, 2.0},
        {"later provider entry replaces", pricing_decode_litellm,
         R"({"m":{"input_cost_per_token":1,"output_cost_per_token":1,)"
         R"("provider_specific_entry":{"fast":2},"provider_specific_entry":[1]}})",
         1e6, 1.0},
        {"later provider replaces whole", pricing_decode_models_dev,
         R"({"a":{"models":{"m":{"cost":{"input":1,"output":1}}}},)"
         R"("b":{"models":{"m":{"cost":{"input":2,"output":2}}}},"a":{"models":{}}})",
         2.0},
        {"first usable provider wins", pricing_decode_models_dev,
         R"({"a":{"models":{"m":{"name":"no cost"}}},"b":{"models":{"m":{"cost":{"input":2,"output":2}}}}})",
         2.0},
        {"later models member replaces", pricing_decode_models_dev,
         R"({"a":{"models":{"m":{"cost":{"input":1,"output":1}}},"models":{"n":{"cost":{"input":1,"output":1}}}},)"
         R"("b":{"models":{"m":{"cost":{"input":3,"output":3}}}}})",
         3.0},
        {"later cost replaces", pricing_decode_models_dev,
         R"({"a":{"models":{"m":{"cost":{"input":1,"output":1},"cost":{"input":4}}}}})",
         std::nullopt},
        {"cost elsewhere is not read", pricing_decode_models_dev,
         R"({"a":{"other":{"m":{"cost":{"input":1,"output":1}}},"models":{"m":{"x":{"cost":{"input":1,"output":1}}}}}})",
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto catalog = c.decode(c.feed);
        if (!c.input) {
            if (catalog) {
                EXPECT_FALSE(catalog->models.contains("m"));
            } else {
                EXPECT_EQ(catalog.error().kind, FeedErrorKind::NoUsableEntries);
            }
            continue;
        }
        const ModelPrice price = only(catalog, "m");
        EXPECT_EQ(price.input, *c.input);
        EXPECT_EQ(price.fast_multiplier, c.fast);
    }
    for (const char* broken : {"[1,", R"({"m":{}} x)", "", R"({"m":{"input_cost_per_token":1)"}) {
        for (auto decode : {pricing_decode_litellm, pricing_decode_models_dev}) {
            const auto result = decode(broken);
            ASSERT_FALSE(result) << broken;
            EXPECT_EQ(result.error().kind, FeedErrorKind::InvalidJson) << broken;
            EXPECT_FALSE(result.error().json_error.empty());
        }
    }
}

TEST(JsonNumber, ShortestFormWithWholeNumbersKeepingAFraction) {
    struct Case {
        double value;
        const char* text;
    };
    for (const Case& c :
         {Case{3.0, "3.0"}, Case{0.30000000000000004, "0.30000000000000004"}, Case{0.0, "0.0"},
          Case{-0.0, "-0.0"}, Case{-2.5, "-2.5"}, Case{1e15, "1000000000000000.0"},
          Case{1e16, "1e16"}, Case{1.5e17, "1.5e17"}, Case{0.00001, "0.00001"}, Case{1e-6, "1e-6"},
          Case{1.25e-7, "1.25e-7"}, Case{123.456, "123.456"},
          Case{std::numeric_limits<double>::infinity(), "null"},
          Case{std::numeric_limits<double>::quiet_NaN(), "null"}}) {
        std::string out;
        json::append_json_number(out, c.value);
        EXPECT_EQ(out, c.text);
    }
}

TEST(CompactCatalog, WritesTheCompactFormByteForByte) {
    CompactCatalog catalog;
    ModelPrice derived;
    derived.input = 3.0;
    derived.output = 15.0;
    derived.cache_write = 3.0;
    derived.cache_read = 0.30000000000000004;
    derived.cache_read_stated = false;
    ModelPrice tiered;
    tiered.input = 1.25;
    tiered.output = 10;
    tiered.cache_write = 1.25;
    tiered.cache_read = 0.125;
    tiered.input_above = 2.5;
    tiered.cache_read_above = 0.25;
    tiered.fast_multiplier = 2.0;
    catalog.models.emplace("z\"quoted\\", derived);
    catalog.models.emplace("Upper", tiered);
    catalog.models.emplace("lower", derived);
    EXPECT_EQ(
        serialize_compact_catalog(catalog),
        R"({"retrieved_at":null,"models":{)"
        R"("Upper":{"i":1.25,"o":10.0,"cw":1.25,"cr":0.125,"ia":2.5,"cra":0.25,"fast":2.0},)"
        R"("lower":{"i":3.0,"o":15.0,"cw":3.0,"cr":0.30000000000000004,"cre":false},)"
        R"("z\"quoted\\":{"i":3.0,"o":15.0,"cw":3.0,"cr":0.30000000000000004,"cre":false}}})");

    catalog.retrieved_at = "2026-03-15T00:00:00Z";
    catalog.models.clear();
    EXPECT_EQ(serialize_compact_catalog(catalog),
              R"({"retrieved_at":"2026-03-15T00:00:00Z","models":{}})");
}

TEST(CompactCatalog, RoundTripKeepsPricesThresholdAndStatedFlag) {
    const auto decoded = pricing_decode_litellm(R"({
        "a": {"input_cost_per_token": 3e-6, "output_cost_per_token": 1.5e-5},
        "b": {"input_cost_per_token": 3e-6, "output_cost_per_token": 1.5e-5,
              "cache_read_input_token_cost": 3e-7,
              "input_cost_per_token_above_200k_tokens": 6e-6,
              "output_cost_per_token_above_200k_tokens": 2.25e-5,
              "cache_creation_input_token_cost_above_200k_tokens": 7.5e-6,
              "cache_read_input_token_cost_above_200k_tokens": 6e-7,
              "provider_specific_entry": {"fast": 2}}
    })");
    ASSERT_TRUE(decoded);
    const std::string bytes = serialize_compact_catalog(*decoded);
    EXPECT_NE(bytes.find(R"("fast":2.0)"), std::string::npos);
    const auto read = deserialize_compact_catalog(bytes);
    ASSERT_TRUE(read) << read.error().json_error;
    EXPECT_EQ(read->models, decoded->models);
    EXPECT_FALSE(read->retrieved_at);
    EXPECT_EQ(serialize_compact_catalog(*read), bytes);
}

TEST(CompactCatalog, ReaderRules) {
    // Written with models first and keys in alphabetical order, as the built-in copies are.
    const auto catalog = deserialize_compact_catalog(R"({"models":{
        "a":{"cr":0.5,"cw":6.25,"i":5,"o":25},
        "b":{"cr":1,"cw":1,"i":1,"o":1,"cre":true,"fast":null,"ia":null,"extra":[1,{"x":2}]},
        "c":{"cr":1,"cw":1,"i":1,"o":1,"cre":false,"fast":6},
        "a":{"cr":0.5,"cw":5,"i":5,"o":25}},
        "retrieved_at":"2026-03-15","other":{"ignored":true}})");
    ASSERT_TRUE(catalog) << catalog.error().json_error;
    EXPECT_EQ(catalog->retrieved_at, "2026-03-15");
    EXPECT_EQ(catalog->models.at("a").cache_write, 5.0) << "a later duplicate model wins";
    EXPECT_EQ(catalog->models.at("a").threshold, 200000u);
    EXPECT_TRUE(catalog->models.at("a").cache_read_stated);
    EXPECT_TRUE(catalog->models.at("b").cache_read_stated);
    EXPECT_EQ(catalog->models.at("b").fast_multiplier, 1.0);
    EXPECT_FALSE(catalog->models.at("b").input_above);
    EXPECT_FALSE(catalog->models.at("c").cache_read_stated);
    EXPECT_EQ(catalog->models.at("c").fast_multiplier, 6.0);

    for (const char* bad : {
             R"({"models":{"a":{"cw":1,"i":1,"o":1}}})",                 // "cr" missing
             R"({"models":{"a":{"cr":1,"cw":1,"i":1,"o":1,"i":2}}})",    // key twice
             R"({"models":{"a":{"cr":"1","cw":1,"i":1,"o":1}}})",        // text price
             R"({"models":{"a":{"cr":null,"cw":1,"i":1,"o":1}}})",       // null price
             R"({"models":{"a":{"cr":1,"cw":1,"i":1,"o":1,"cre":1}}})",  // cre not a flag
             R"({"retrieved_at":null})",                                 // no models
             R"({"models":{},"models":{}})",                             // models twice
             R"({"models":[]})",
             "[]",
             R"({"models":{}} trailing)",
             "",
         }) {
        const auto result = deserialize_compact_catalog(bad);
        ASSERT_FALSE(result) << bad;
        EXPECT_EQ(result.error().kind, FeedErrorKind::InvalidJson) << bad;
        EXPECT_EQ(feed_error_text(result.error()), "Pricing feed is invalid JSON.");
    }
}

TEST(CompactCatalog, MergeKeepsBuiltInModelsAndTakesCachedRetrievedAtOnlyWhenPresent) {
    CompactCatalog builtin;
    builtin.retrieved_at = "builtin";
    builtin.models["only-builtin"].input = 1;
    builtin.models["both"].input = 2;
    CompactCatalog cached;
    cached.models["both"].input = 3;
    cached.models["only-cached"].input = 4;

    CompactCatalog merged = pricing_merge_catalog(builtin, cached);
    EXPECT_EQ(merged.retrieved_at, "builtin");
    EXPECT_EQ(merged.models.size(), 3u);
    EXPECT_EQ(merged.models.at("only-builtin").input, 1);
    EXPECT_EQ(merged.models.at("both").input, 3);
    EXPECT_EQ(merged.models.at("only-cached").input, 4);

    cached.retrieved_at = "cached";
    EXPECT_EQ(pricing_merge_catalog(builtin, cached).retrieved_at, "cached");
}

TEST(PriceTable, EveryEntryBecomesOneRowWithItsDefaults) {
    EXPECT_TRUE(price_table_from_compact({}).empty());
    CompactModel above;
    above.i = 1;
    above.cwa = 2;
    above.fast = 3;
    above.cre = false;
    const PriceTable table = price_table_from_compact({{"a", above}, {"b", CompactModel{}}});
    ASSERT_EQ(table.size(), 2u);
    const ModelPrice& a = table.at("a");
    EXPECT_FALSE(a.input_above || a.output_above || a.cache_read_above);
    EXPECT_EQ(a.cache_write_above, 2.0);
    EXPECT_EQ(a.fast_multiplier, 3.0);
    EXPECT_FALSE(a.cache_read_stated);
    EXPECT_TRUE(table.at("b").cache_read_stated);
    EXPECT_EQ(table.at("b").fast_multiplier, 1.0);

    const PriceTable supplement = price_table_from_supplement(
        {{"derived", SupplementEntry{3, 15, std::nullopt, std::nullopt}},
         {"free-reads", SupplementEntry{3, 15, std::nullopt, 0.0}}});
    EXPECT_EQ(supplement.at("derived").cache_write, 3.0);
    EXPECT_EQ(supplement.at("derived").cache_read, 0.30000000000000004);
    EXPECT_FALSE(supplement.at("derived").cache_read_stated);
    EXPECT_EQ(supplement.at("free-reads").cache_read, 0.0);
    EXPECT_TRUE(supplement.at("free-reads").cache_read_stated);
}

}  // namespace
}  // namespace tallyfern::pricing
