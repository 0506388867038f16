#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "fake_servers/fake_server.hpp"
#include "pricing/log_capture.hpp"
#include "providers/grok/provider.hpp"
#include "providers/grok/usage_log.hpp"
#include "storage/snapshot_queries.hpp"
#include "support/fakes.hpp"
#include "support/temp_home.hpp"

namespace tallyfern::providers::grok {
namespace {

using usage::grok::TokenEvent;

std::string inference(std::string_view pid, std::string_view ctx,
                      std::string_view ts = "2026-05-28 10:00:00") {
    return R"({"msg":"shell.turn.inference_done","ts":")" + std::string(ts) + R"(","pid":)" +
           std::string(pid) + R"(,"ctx":)" + std::string(ctx) + "}";
}

TEST(GrokUsageLog, ModelsFollowTheirProcessAndCountsAreRead) {
    const std::string text =
        R"({"msg":"model changed","pid":7,"ctx":{"model":" grok-4 "}})"
        "\n" +
        inference(
            "7",
            R"({"prompt_tokens":100,"cached_prompt_tokens":250,"completion_tokens":"5","reasoning_tokens":2.9})") +
        "\r\n" + inference("8", R"({"prompt_tokens":1})") + "\n" +
        R"({"msg":"subagent model resolved","pid":"8","ctx":{"model_id":5,"model":"m"}})"
        "\n" +
        inference("8", R"({"prompt_tokens":2})") + "\n" +
        R"({"msg":"backend_search: model switch","pid":8,"ctx":{"current_model_id":"grok-3"}})"
        "\n" +
        R"({"msg":"model catalog: notifying clients","ctx":{"current_model_id":"x"}})"
        "\n" +
        inference("8", R"({"prompt_tokens":3})") + "\n" +
        inference("7", R"({"prompt_tokens":-1})") + "\n" +
        inference("7", R"({"prompt_tokens":"1e30"})") + "\n" +
        inference("7", R"({"prompt_tokens":4})", "not a time") + "\n" + inference("7", R"({})") +
        "\n" + "not json but inference_done\n" +
        R"({"msg":"other","ctx":{"model":"y"}})"
        "\n" +
        inference("7.9", R"({"prompt_tokens":5})");
    const std::vector<TokenEvent> events = grok_parse_log_line(text);
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[0].model, "grok-4");
    EXPECT_EQ(events[0].prompt, 100u);
    EXPECT_EQ(events[0].cached_prompt, 100u) << "capped at the prompt";
    EXPECT_EQ(events[0].completion, 5u);
    EXPECT_EQ(events[0].reasoning, 2u);
    EXPECT_EQ(events[0].timestamp, *parse_rfc3339("2026-05-28T10:00:00Z"));
    EXPECT_EQ(events[1].model, std::nullopt) << "pid 8 has no model yet";
    EXPECT_EQ(events[2].model, std::nullopt) << "a non-text first member changes nothing";
    EXPECT_EQ(events[3].model, "grok-3");
    EXPECT_EQ(events[4].prompt, 18446744073709551615u);
    EXPECT_EQ(events[5].model, "grok-4") << "pid 7.9 is process 7";

    // Values nested deeper than any field log nests them still read, as a parse tree reads them.
    const std::string deep = std::string(5000, '[') + std::string(5000, ']');
    const auto nested = grok_parse_log_line(
        inference("7", R"({"deep":[{"a":)" + deep + R"(}],"prompt_tokens":11})") + "\n" +
        inference("7", R"({"prompt_tokens":12,"open":)" + std::string(300, '{') + "}"));
    ASSERT_EQ(nested.size(), 1u);
    EXPECT_EQ(nested[0].prompt, 11u);

    // A count is a finite number not below zero, or a text that reads whole as one.
    struct Count {
        std::string_view value;
        std::optional<std::uint64_t> prompt;
    };
    for (const Count& c :
         {Count{"\" 5\"", std::nullopt}, Count{"7.8", 7u}, Count{"null", std::nullopt},
          Count{"\"6.5\"", 6u}, Count{"-0", 0u}, Count{"1e19", 1e19}}) {
        const auto got = grok_parse_log_line(
            inference("7", R"({"prompt_tokens":)" + std::string(c.value) + "}"));
        EXPECT_EQ(got.empty() ? std::nullopt : std::optional(got[0].prompt), c.prompt) << c.value;
    }
}

TEST(GrokUsageLog, LogPathFollowsGrokHome) {
    auto environment = std::make_shared<testing::FakeEnvironment>();
    environment->set("HOME", "/home/u");
    {
        ProviderEnvironment env(environment);
        EXPECT_EQ(grok_usage_log_path(env), "/home/u/.grok/logs/unified.jsonl");
    }
    environment->set("GROK_HOME", "  /data/grok ");
    ProviderEnvironment env(environment);
    EXPECT_EQ(grok_usage_log_path(env), "/data/grok/logs/unified.jsonl");
}

class GrokHistoryTest : public ::testing::Test {
  protected:
    GrokHistoryTest() {
        auto opened = storage::storage_open_database(home_.path() / "tallyfern.db");
        EXPECT_TRUE(opened);
        storage_ = *opened;
    }
    std::expected<UsageHistory, GrokError> history(
        const std::filesystem::path& path, const pricing::PricingSnapshot* catalog = nullptr) {
        return grok_local_usage_history(path, *storage_, now_, catalog, *zone_);
    }

    testing::TempHome home_;
    storage::StorageHandle storage_;
    Timestamp now_ = *parse_rfc3339("2026-05-28T12:00:00Z");
    std::unique_ptr<platform::LocalTimeZone> zone_ =
        platform::fixed_offset_time_zone(std::chrono::seconds(0));
};

TEST_F(GrokHistoryTest, TheLastThirtyDaysOfModelRecordsCount) {
    const auto path = home_.write_file(
        ".grok/logs/unified.jsonl",
        R"({"msg":"model changed","pid":1,"ctx":{"model":"unpriced-model"}})"
        "\n" +
            inference("1", R"({"prompt_tokens":10,"completion_tokens":5})",
                      "2026-05-28T09:00:00Z") +
            "\n" + inference("1", R"({"prompt_tokens":10})", "2026-04-27T09:00:00Z") + "\n" +
            inference("2", R"({"prompt_tokens":99})", "2026-05-28T09:00:00Z") + "\n");
    auto got = history(path);
    ASSERT_TRUE(got);
    // Without a catalog nothing is priced: the model shows among the unpriced ones, only for
    // the day inside the range.
    EXPECT_EQ(got->unknown_models, std::vector<std::string>{"unpriced-model"});

    // A missing log is an empty history; a folder is a failure.
    std::filesystem::remove(path);
    ASSERT_TRUE(history(path));
    EXPECT_TRUE(history(path)->daily.empty());
    std::filesystem::create_directory(path);
    EXPECT_EQ(history(path).error().variant, GrokError::LocalUsage);
}

TEST_F(GrokHistoryTest, RecordsArePricedByTheirContextTier) {
    pricing::ModelPrice price;
    price.input = 2;
    price.output = 10;
    price.cache_read = 0.5;
    price.input_above = 4;
    price.output_above = 20;
    price.cache_read_above = 1;
    pricing::CompactCatalog models;
    models.models["grok-4"] = price;
    const pricing::PricingSnapshot catalog(pricing::Supplement{}, std::move(models),
                                           pricing::CompactCatalog{});
    const auto path = home_.write_file(
        ".grok/logs/unified.jsonl",
        R"({"msg":"model changed","pid":1,"ctx":{"model":"grok-4"}})"
        "\n" +
            // Context 1,000,000 (above 200,000): every count at the higher prices.
            inference(
                "1",
                R"({"prompt_tokens":1000000,"cached_prompt_tokens":250000,"completion_tokens":100000})",
                "2026-05-28T09:00:00Z") +
            "\n" +
            inference(
                "1",
                R"({"prompt_tokens":100000,"cached_prompt_tokens":50000,"completion_tokens":1000,"reasoning_tokens":1000})",
                "2026-05-27T09:00:00Z") +
            "\n");
    auto got = history(path, &catalog);
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->unknown_models.empty());
    std::map<std::string, DailyUsage> days;
    for (const DailyUsage& day : got->daily) {
        days[day.date] = day;
    }
    ASSERT_TRUE(days.contains("2026-05-28") && days.contains("2026-05-27"));
    EXPECT_EQ(days["2026-05-28"].tokens, 1'100'000u);
    EXPECT_NEAR(days["2026-05-28"].estimated_cost_usd.value_or(-1), 3.0 + 0.25 + 2.0, 1e-9);
    EXPECT_EQ(days["2026-05-27"].tokens, 102'000u);
    EXPECT_NEAR(days["2026-05-27"].estimated_cost_usd.value_or(-1), 0.1 + 0.025 + 0.02, 1e-9);
}

}  // namespace
}  // namespace tallyfern::providers::grok
