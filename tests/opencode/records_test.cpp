#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "opencode/opencode_test_support.hpp"
#include "providers/opencode/records.hpp"

namespace tallyfern::providers::opencode {
namespace {

using nlohmann::json;

std::optional<OpenCodeMessage> message(const char* text,
                                       std::optional<std::int64_t> row_time = std::nullopt) {
    return parse_opencode_message("m1", "s1", row_time, json::parse(text));
}

TEST(OpenCodeRecords, TimeUnits) {
    const auto seconds = message(R"({"role":"assistant","providerID":"opencode",
                                     "time":{"created":1760000000}})");
    const auto millis = message(R"({"role":"assistant","providerID":"opencode",
                                    "time":{"created":1760000000000}})");
    ASSERT_TRUE(seconds && millis);
    EXPECT_EQ(seconds->time, millis->time);
    EXPECT_EQ(seconds->time, Timestamp::from_unix_seconds(1760000000));

    // The row time comes first; a text without zone is read as UTC.
    const auto row = message(R"({"role":"assistant","providerID":"opencode",
                                 "time":{"created":1}})",
                             1760000000123);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->time, Timestamp::from_unix_millis(1760000000123));
    const auto text = message(R"({"role":"assistant","providerID":"opencode",
                                  "time_created":"2025-10-09 08:53:20"})");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->time, Timestamp::from_unix_seconds(1759999999 + 1));
    const auto numeric_text = message(R"({"role":"assistant","providerID":"opencode",
                                          "time":{"created":"1760000000.9"}})");
    ASSERT_TRUE(numeric_text);
    EXPECT_EQ(numeric_text->time, Timestamp::from_unix_seconds(1760000000));
    // No usable time at all: rejected.
    EXPECT_FALSE(message(R"({"role":"assistant","providerID":"opencode",
                             "time":{"created":"soon"}})"));
    EXPECT_FALSE(epoch_to_datetime(std::numeric_limits<std::int64_t>::max()));
    EXPECT_EQ(epoch_to_datetime(-99'999'999'999), Timestamp::from_unix_seconds(-99'999'999'999));
}

TEST(OpenCodeRecords, ProvidersAndModels) {
    struct Case {
        const char* document;
        std::optional<std::string> model;  // nothing: rejected
    };
    const Case cases[] = {
        {R"({"role":"assistant","model":{"providerID":"opencode-go","id":"m"},"time_created":5})",
         "m"},
        {R"({"role":"assistant","model":{"providerID":"OpenCode"},"time_created":5})", {}},
        {R"({"role":"user","providerID":"opencode","time_created":5})", {}},
        {R"({"role":"assistant","providerID":"anthropic","time_created":5})", {}},
        {R"({"role":"assistant","providerID":"  ","provider_id":" opencode ","time_created":5})",
         "Unattributed"},
        {R"({"role":"assistant","providerID":"opencode","modelID":"  ","model":{"id":" big "},
             "time_created":5})",
         "big"},
        {R"({"role":"assistant","providerID":"opencode","modelId":"first","model_id":"second",
             "time_created":5})",
         "first"},
    };
    for (const auto& c : cases) {
        const auto decoded = message(c.document);
        ASSERT_EQ(decoded.has_value(), c.model.has_value()) << c.document;
        if (decoded) {
            EXPECT_EQ(decoded->model, *c.model) << c.document;
        }
    }
}

TEST(OpenCodeRecords, Tokens) {
    struct Case {
        const char* tokens;
        OpenCodeTokens expected;  // total, input, output, cache_read, cache_write
    };
    const Case cases[] = {
        {R"({"input":100,"output":20,"reasoning":5,"cache":{"read":1000,"write":10}})",
         {1135, 100, 25, 1000, 10}},
        {R"({"input":100,"output":20,"reasoning":5,"cache":{"read":1000,"write":10},"total":0})",
         {1135, 100, 25, 1000, 10}},
        {R"({"input":100,"output":20,"reasoning":5,"cache":{"read":1000,"write":10},
             "total":2000})",
         {2000, 100, 25, 1000, 10}},
        {R"({"input":"12.9"})", {12, 12, 0, 0, 0}},
        {R"({"input":-3,"output":"x","reasoning":true})", {0, 0, 0, 0, 0}},
        {R"({"input":1e20})", {1'000'000'000'000'000, 1'000'000'000'000'000, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        const auto tokens = parse_opencode_tokens(json::parse(c.tokens));
        ASSERT_TRUE(tokens) << c.tokens;
        EXPECT_EQ(*tokens, c.expected) << c.tokens;
    }
    EXPECT_FALSE(parse_opencode_tokens(json::parse("[1]")));
    EXPECT_EQ(
        parse_opencode_tokens(json::parse(R"({"input":10,"output":3})"))->pricing_view().output,
        3u);
}

TEST(OpenCodeRecords, CostRules) {
    using Kind = OpenCodeCost::Kind;
    struct Case {
        const char* document;
        Kind kind;
        double usd;
    };
    const Case cases[] = {
        {R"({"cost":0.25})", Kind::value, 0.25},
        {R"({"cost":"0.5"})", Kind::value, 0.5},
        {R"({"costUSD":1.5})", Kind::value, 1.5},
        {R"({"cost":"abc","costUSD":0.5})", Kind::invalid, 0},
        {R"({"cost":-1})", Kind::invalid, 0},
        {R"({"cost":null,"costUSD":0.5})", Kind::invalid, 0},
        {R"({})", Kind::absent, 0},
    };
    for (const auto& c : cases) {
        const auto cost = parse_opencode_cost(json::parse(c.document));
        EXPECT_EQ(cost.kind, c.kind) << c.document;
        EXPECT_DOUBLE_EQ(cost.usd, c.usd) << c.document;
    }
}

class OpenCodeRowTest : public ::testing::Test {
  protected:
    std::shared_ptr<const pricing::PricingSnapshot> catalog = testing::opencode_price_catalog();

    OpenCodeUsageRow row(const char* message_text, std::initializer_list<const char*> parts) {
        auto decoded = message(message_text);
        EXPECT_TRUE(decoded) << message_text;
        std::vector<OpenCodeStepPart> steps;
        for (const char* part : parts) {
            auto step = parse_opencode_part(json::parse(part));
            EXPECT_TRUE(step) << part;
            steps.push_back(*step);
        }
        return opencode_row_helper(*decoded, steps, *catalog);
    }
};

TEST_F(OpenCodeRowTest, StatedEstimatedAndUnpriced) {
    // A stated cost wins and the parts' costs are not looked at.
    auto stated = row(R"({"role":"assistant","providerID":"opencode","modelID":"x","time_created":5,
                          "cost":0.5,"tokens":{"input":10}})",
                      {R"({"type":"step-finish","cost":9})"});
    EXPECT_EQ(stated.cost, 0.5);
    EXPECT_FALSE(stated.estimated || stated.unpriced);
    EXPECT_EQ(stated.total_tokens, 10u);

    // An invalid cost and no parts: no cost, unpriced.
    auto invalid = row(R"({"role":"assistant","providerID":"opencode","modelID":"oc-model",
                           "time_created":5,"cost":"abc","costUSD":0.5,"tokens":{"input":10}})",
                       {});
    EXPECT_FALSE(invalid.cost);
    EXPECT_TRUE(invalid.unpriced);
    EXPECT_FALSE(invalid.estimated);

    // No cost: estimated from the catalog, under the prefixed name when needed.
    auto estimated = row(R"({"role":"assistant","providerID":"opencode","modelID":"oc-model",
                             "time_created":5,"tokens":{"input":1000000,"output":1000000}})",
                         {});
    EXPECT_DOUBLE_EQ(estimated.cost.value_or(-1), 2.0);
    EXPECT_TRUE(estimated.estimated);
    EXPECT_FALSE(estimated.unpriced);
    auto prefixed = row(R"({"role":"assistant","providerID":"opencode","modelID":"qualified",
                            "time_created":5,"tokens":{"input":1000000}})",
                        {});
    EXPECT_DOUBLE_EQ(prefixed.cost.value_or(-1), 2.0);

    auto unattributed = row(R"({"role":"assistant","providerID":"opencode","time_created":5,
                                "tokens":{"input":1000}})",
                            {});
    EXPECT_FALSE(unattributed.cost);
    EXPECT_TRUE(unattributed.estimated && unattributed.unpriced);
    EXPECT_EQ(unattributed.model, "Unattributed");
}

TEST_F(OpenCodeRowTest, StepFinishParts) {
    auto two =
        row(R"({"role":"assistant","providerID":"opencode","modelID":"unknown",
                       "time_created":5})",
            {R"({"type":"step-finish","cost":0.01})", R"({"type":"step_finish","cost":0.02})"});
    EXPECT_DOUBLE_EQ(two.cost.value_or(-1), 0.03);
    EXPECT_FALSE(two.estimated || two.unpriced);

    auto three =
        row(R"({"role":"assistant","providerID":"opencode","modelID":"unknown",
                         "time_created":5})",
            {R"({"type":"step-finish","cost":0.01})", R"({"type":"step-finish","cost":0.02})",
             R"({"type":"step-finish","tokens":{"input":50}})"});
    EXPECT_DOUBLE_EQ(three.cost.value_or(-1), 0.03);
    EXPECT_TRUE(three.unpriced);
    EXPECT_FALSE(three.estimated);

    // The message's own tokens total 0: the parts' sums are used, and priced part by part.
    auto summed = row(R"({"role":"assistant","providerID":"opencode","modelID":"oc-model",
                          "time_created":5,"tokens":{"input":0}})",
                      {R"({"type":"step-finish","tokens":{"input":500000}})",
                       R"({"type":"step-finish","tokens":{"output":500000}})"});
    EXPECT_EQ(summed.total_tokens, 1'000'000u);
    EXPECT_DOUBLE_EQ(summed.cost.value_or(-1), 1.0);
    EXPECT_TRUE(summed.estimated);

    auto bad = row(R"({"role":"assistant","providerID":"opencode","time_created":5})",
                   {R"({"type":"step-finish","cost":"x"})"});
    EXPECT_FALSE(bad.cost);
    EXPECT_TRUE(bad.unpriced);
    EXPECT_FALSE(parse_opencode_part(json::parse(R"({"type":"text","cost":1})")));
}

}  // namespace
}  // namespace tallyfern::providers::opencode
