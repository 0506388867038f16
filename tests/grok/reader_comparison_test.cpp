// The reader over generated unified logs mixing field-shaped records with every irregularity a
// line can have: the events, field for field, are those recorded from the parse-tree reader it
// replaced, which gave the same as the line reader while both existed.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "providers/grok/usage_log.hpp"
#include "support/generated_lines.hpp"

namespace tallyfern::providers::grok {
namespace {

using testing::SeededRng;
using testing::shuffled_object;

constexpr std::string_view kNumbers[] = {"0",
                                         "-0",
                                         "7",
                                         "2.9",
                                         "-1",
                                         "\"5\"",
                                         "\" 5\"",
                                         "\"1e30\"",
                                         "\"inf\"",
                                         "\"x\"",
                                         "null",
                                         "true",
                                         "1e30",
                                         "1e400",
                                         "-0.5",
                                         "18446744073709551615",
                                         "18446744073709551616",
                                         "9007199254740993",
                                         "[]",
                                         "{}"};
constexpr std::string_view kPids[] = {"7",     "8",       "\"8\"", "7.9",  "-3",     "1e19",
                                      "-1e19", "\"nan\"", "null",  "true", "\"7 \"", "0"};
constexpr std::string_view kTexts[] = {
    "\"grok-4\"", "\" grok-3 \"",        "\"  \"",         "\"\"",         "null",
    "5",          "\"grok\\u002dcode\"", "\"caf\\u00e9\"", "[\"grok-4\"]", "\"\\ud800\""};
constexpr std::string_view kMessages[] = {"\"shell.turn.inference_done\"",
                                          "\"shell.turn.inference_done\"",
                                          "\"model changed\"",
                                          "\"subagent model resolved\"",
                                          "\"backend_search: model switch\"",
                                          "\"model catalog: notifying clients\"",
                                          "\"tool.call.finished\"",
                                          "\"http.request\"",
                                          "\"shell.turn.inference_\\u0064one\"",
                                          "\"\\u006dodel changed\"",
                                          "5",
                                          "null"};
constexpr std::string_view kStamps[] = {"\"2026-05-28T10:00:00Z\"",
                                        "\"2026-05-28 10:00:00\"",
                                        "\"2026-05-27T23:59:59.5+01:00\"",
                                        "\"not a time\"",
                                        "1780000000",
                                        "\" 2026-05-28T10:00:00Z\""};
constexpr std::string_view kContextKeys[] = {"model",
                                             "model_id",
                                             "current_model_id",
                                             "prompt_tokens",
                                             "prompt_tokens",
                                             "cached_prompt_tokens",
                                             "completion_tokens",
                                             "reasoning_tokens",
                                             "tool",
                                             "output"};

std::string context(SeededRng& rng) {
    if (rng.chance(15)) {
        return std::string(rng.pick({"null", "[]", "\"ctx\"", "{}"}));
    }
    std::vector<std::string> items;
    const std::size_t n = 1 + rng.below(5);
    for (std::size_t i = 0; i < n; ++i) {
        const std::string_view key = rng.pick(kContextKeys);
        std::string value;
        if (key.find("model") != std::string_view::npos) {
            value = rng.pick(kTexts);
        } else if (key.ends_with("tokens")) {
            value = rng.chance(3) ? kNumbers[rng.below(std::size(kNumbers))]
                                  : std::string_view(rng.pick({"100", "2000", "40000", "3"}));
        } else {
            value = "\"read_file model inference_done \\n\"";
        }
        items.push_back("\"" + std::string(key) + "\":" + value);
    }
    return shuffled_object(rng, items);
}

std::string line(SeededRng& rng) {
    if (rng.chance(40)) {
        return std::string(
            rng.pick({"", "  ", "not json but inference_done", "[\"model\"]", "{\"model\":1}"}));
    }
    std::vector<std::string> items;
    items.push_back("\"msg\":" + std::string(rng.pick(kMessages)));
    if (!rng.chance(10)) {
        items.push_back("\"ts\":" + std::string(rng.pick(kStamps)));
    }
    if (!rng.chance(10)) {
        items.push_back("\"pid\":" + std::string(rng.pick(kPids)));
    }
    items.push_back("\"level\":\"info\"");
    if (!rng.chance(12)) {
        items.push_back("\"ctx\":" + context(rng));
    }
    if (rng.chance(25)) {
        const std::size_t depth = 1 + rng.below(100);
        items.push_back("\"deep\":" + std::string(depth, '[') + std::string(depth, ']'));
    }
    if (rng.chance(15)) {
        items.push_back("\"extra\":" + std::string(kNumbers[rng.below(std::size(kNumbers))]));
    }
    std::string text = shuffled_object(rng, items);
    if (testing::spoil_line(rng, text) == 3) {
        text.insert(1, "\x01");
    }
    return text;
}

// An event written out on one line.
std::string render(const usage::grok::TokenEvent& e) {
    return std::to_string(e.timestamp.seconds) + "." + std::to_string(e.timestamp.nanos) + " " +
           e.model.value_or("<none>") + " " + std::to_string(e.prompt) + " " +
           std::to_string(e.cached_prompt) + " " + std::to_string(e.completion) + " " +
           std::to_string(e.reasoning) + "\n";
}

TEST(GrokReaderComparison, GeneratedLogsGiveTheRecordedEvents) {
    std::size_t events = 0;
    std::uint64_t h = testing::kFnv1aStart;
    for (std::uint64_t seed = 1; seed <= 1500; ++seed) {
        SeededRng rng(seed);
        std::string text;
        for (std::size_t i = 0, n = 5 + rng.below(60); i < n; ++i) {
            text += line(rng);
            text += rng.chance(10) ? "\r\n" : "\n";
        }
        for (const auto& e : grok_parse_log_line(text)) {
            h = testing::fnv1a(h, render(e));
            ++events;
        }
    }
    EXPECT_EQ(events, 1912u);
    EXPECT_EQ(h, 0x31a7b62139ab38faull) << "the events differ from those recorded";
}

}  // namespace
}  // namespace tallyfern::providers::grok
