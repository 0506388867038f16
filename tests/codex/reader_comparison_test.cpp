// The reader over generated session logs mixing field-shaped lines with every irregularity a
// line can have: the events, field for field, are those recorded from the parse-tree reader it
// replaced, which gave the same as the line reader while both existed.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "providers/codex/session_log.hpp"
#include "support/generated_lines.hpp"

namespace tallyfern::providers::codex {
namespace {

using testing::SeededRng;
using testing::shuffled_object;

constexpr std::string_view kNumbers[] = {
    "0",
    "-0",
    "7",
    "1500",
    "-5",
    "12.0",
    "1e3",
    "\"7\"",
    "null",
    "true",
    "18446744073709551615",
    "18446744073709551616",
    "9223372036854775808",
    "-9223372036854775809",
    "1e400",
    "123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890"
    "123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890"
    "123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890"
    "12345678901234567890",
    "2.5e-400",
    "[]",
    "{}"};
constexpr std::string_view kTexts[] = {"\"gpt-5.4\"",
                                       "\" gpt-5.5 \"",
                                       "\"  \"",
                                       "\"\"",
                                       "null",
                                       "5",
                                       "\"fast\"",
                                       "\"priority\"",
                                       "\"Priority\"",
                                       "\"flex\"",
                                       "\"subagent\"",
                                       "\"caf\\u00e9\"",
                                       "\"\\ud83d\\ude00\"",
                                       "[1]",
                                       "{\"a\":1}",
                                       "false",
                                       "\"gpt\\u002d5\"",
                                       "\"\\ud800\"",
                                       "\"a\\x\""};
constexpr std::string_view kUsageKeys[] = {"input_tokens",
                                           "prompt_tokens",
                                           "input",
                                           "cached_input_tokens",
                                           "cache_read_input_tokens",
                                           "cached_tokens",
                                           "output_tokens",
                                           "completion_tokens",
                                           "output",
                                           "reasoning_output_tokens",
                                           "reasoning_tokens",
                                           "total_tokens",
                                           "other"};
constexpr std::string_view kStamps[] = {"\"2026-03-01T10:00:00Z\"",
                                        "\"2026-03-01T10:00:05.250Z\"",
                                        "\" 2026-03-01T10:00:09Z \"",
                                        "\"2026-03-01T12:00:00+02:00\"",
                                        "\"yesterday\"",
                                        "1772359200",
                                        "null"};
constexpr std::string_view kStartedAt[] = {"1772359199",     "1772359200.5", "1772366400", "1.8e9",
                                           "\"1772359200\"", "null",         "-1"};

std::string usage_object(SeededRng& rng) {
    if (rng.chance(12)) {
        return std::string(rng.pick({"null", "[1,2]", "\"12\"", "{}"}));
    }
    std::vector<std::string> items;
    const std::size_t n = 1 + rng.below(5);
    for (std::size_t i = 0; i < n; ++i) {
        const std::string_view value =
            rng.chance(3) ? kNumbers[rng.below(std::size(kNumbers))]
                          : std::string_view(rng.pick({"100", "250", "5000", "40", "0", "3"}));
        items.push_back("\"" + std::string(rng.pick(kUsageKeys)) + "\":" + std::string(value));
    }
    return shuffled_object(rng, items);
}

void model_members(SeededRng& rng, std::vector<std::string>& items) {
    if (rng.chance(2)) {
        items.push_back("\"model\":" + std::string(rng.pick(kTexts)));
    }
    if (rng.chance(4)) {
        items.push_back("\"model_name\":" + std::string(rng.pick(kTexts)));
    }
    if (rng.chance(5)) {
        items.push_back("\"metadata\":" +
                        (rng.chance(4) ? std::string(rng.pick(kTexts))
                                       : "{\"model\":" + std::string(rng.pick(kTexts)) + "}"));
    }
}

std::string payload(SeededRng& rng, std::string_view kind) {
    std::vector<std::string> items;
    if (kind == "session_meta") {
        items.push_back("\"id\":\"s\"");
        const std::string_view fork_keys[] = {"forked_from_id", "parent_thread_id", "thread_source",
                                              "source"};
        if (rng.chance(2)) {
            const std::string_view key = rng.pick(fork_keys);
            const std::string value = key == "source" && rng.chance(2)
                                          ? "{\"subagent\":" + std::string(rng.pick(kTexts)) + "}"
                                          : std::string(rng.pick(kTexts));
            items.push_back("\"" + std::string(key) + "\":" + value);
        }
    } else if (kind == "turn_context") {
        items.push_back("\"cwd\":\"/w\"");
        model_members(rng, items);
    } else if (kind == "event_msg") {
        const std::string_view event =
            rng.pick({"token_count", "token_count", "token_count", "task_started",
                      "thread_settings_applied", "agent_message"});
        items.push_back("\"type\":\"" + std::string(event) + "\"");
        if (event == "task_started") {
            items.push_back("\"started_at\":" + std::string(rng.pick(kStartedAt)));
        } else if (event == "thread_settings_applied") {
            if (rng.chance(2)) {
                items.push_back(
                    "\"thread_settings\":{\"service_tier\":" + std::string(rng.pick(kTexts)) + "}");
            }
            if (rng.chance(2)) {
                items.push_back("\"service_tier\":" + std::string(rng.pick(kTexts)));
            }
        } else if (event == "token_count") {
            if (rng.chance(6)) {
                model_members(rng, items);
            }
            if (rng.chance(10)) {
                items.push_back("\"info\":" + std::string(rng.pick({"null", "[]", "3"})));
            } else if (!rng.chance(15)) {
                std::vector<std::string> info;
                if (!rng.chance(5)) {
                    info.push_back("\"total_token_usage\":" + usage_object(rng));
                }
                if (rng.chance(2)) {
                    info.push_back("\"last_token_usage\":" + usage_object(rng));
                }
                if (rng.chance(8)) {
                    model_members(rng, info);
                }
                info.push_back("\"model_context_window\":272000");
                items.push_back("\"info\":" + shuffled_object(rng, info));
            }
            items.push_back("\"rate_limits\":{\"primary\":{\"used_percent\":12.0}}");
        }
    } else {
        items.push_back("\"type\":\"message\"");
        items.push_back(
            "\"content\":[{\"type\":\"output_text\",\"text\":\"x \\\"type\\\":"
            "\\\"token_count\\\" \\n caf\xC3\xA9\"}]");
    }
    return shuffled_object(rng, items);
}

std::string line(SeededRng& rng) {
    if (rng.chance(40)) {
        return std::string(rng.pick({"", "   ", "not json \"type\":\"token_count\"",
                                     "[\"type\":\"token_count\"]", "{\"type\":\"token_count\"}"}));
    }
    const std::string_view kind = rng.pick({"session_meta", "turn_context", "event_msg",
                                            "event_msg", "event_msg", "response_item", "mystery"});
    std::vector<std::string> items;
    items.push_back("\"timestamp\":" + std::string(rng.pick(kStamps)));
    items.push_back((rng.chance(20) ? "\"type\": \"" : "\"type\":\"") + std::string(kind) + "\"");
    items.push_back("\"payload\":" + payload(rng, kind));
    if (rng.chance(15)) {
        items.push_back("\"extra\":" + std::string(kNumbers[rng.below(std::size(kNumbers))]));
    }
    if (rng.chance(25)) {
        // Nested deep, as no field log is, but still valid JSON.
        const std::size_t depth = 1 + rng.below(100);
        items.push_back("\"deep\":" + std::string(depth, '[') + std::string(depth, ']'));
    }
    std::string text = shuffled_object(rng, items);
    const std::size_t draw = testing::spoil_line(rng, text);
    if (draw == 3) {
        text.insert(text.size() / 2, "\t");
    } else if (draw == 4) {
        text.insert(1, "\x01");
    }
    return text;
}

std::string session(SeededRng& rng, std::size_t lines) {
    std::string text;
    for (std::size_t i = 0; i < lines; ++i) {
        text += line(rng);
        text += rng.chance(10) ? "\r\n" : "\n";
    }
    if (rng.chance(3)) {
        text += line(rng);  // without a final newline
    }
    return text;
}

// An event written out on one line.
std::string render(const TokenEvent& e) {
    return std::to_string(e.timestamp.seconds) + "." + std::to_string(e.timestamp.nanos) + " " +
           e.model + " " + std::to_string(e.input) + " " + std::to_string(e.cached) + " " +
           std::to_string(e.output) + " " + std::to_string(e.reasoning) + " " +
           std::to_string(e.total) + (e.is_fast ? " fast\n" : "\n");
}

TEST(CodexReaderComparison, GeneratedLogsGiveTheRecordedEvents) {
    std::size_t events = 0;
    std::uint64_t h = testing::kFnv1aStart;
    for (std::uint64_t seed = 1; seed <= 1500; ++seed) {
        SeededRng rng(seed);
        for (const auto& e : codex_parse_session_log(session(rng, 5 + rng.below(60)))) {
            h = testing::fnv1a(h, render(e));
            ++events;
        }
    }
    EXPECT_EQ(events, 2303u);
    EXPECT_EQ(h, 0x6a503d8f47cdf267ull) << "the events differ from those recorded";
}

}  // namespace
}  // namespace tallyfern::providers::codex
