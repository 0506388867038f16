#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "providers/codex/session_log.hpp"

namespace tallyfern::providers::codex {
namespace {

std::string total_line(std::string_view at, std::string_view total, std::string_view last = {}) {
    std::string info = "{\"total_token_usage\":" + std::string(total);
    if (!last.empty()) {
        info += ",\"last_token_usage\":" + std::string(last);
    }
    info += "}";
    return R"({"timestamp":")" + std::string(at) +
           R"(","type":"event_msg","payload":{"type":"token_count","info":)" + info + "}}\n";
}
std::string last_line(std::string_view at, std::string_view last) {
    return R"({"timestamp":")" + std::string(at) +
           R"(","type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":)" +
           std::string(last) + "}}}\n";
}
std::string turn(std::string_view model) {
    return R"({"timestamp":"2026-03-01T10:00:00Z","type":"turn_context","payload":{"model":")" +
           std::string(model) + "\"}}\n";
}
std::string tier(std::string_view value) {
    return R"({"timestamp":"2026-03-01T10:00:00Z","type":"event_msg","payload":{"type":"thread_settings_applied","thread_settings":{"service_tier":")" +
           std::string(value) + "\"}}}\n";
}
std::string meta(std::string_view at, std::string_view payload) {
    return R"({"timestamp":")" + std::string(at) + R"(","type":"session_meta","payload":)" +
           std::string(payload) + "}\n";
}
std::string task(std::string_view started_at) {
    return R"({"timestamp":"2026-03-01T12:00:05Z","type":"event_msg","payload":{"type":"task_started","started_at":)" +
           std::string(started_at) + "}}\n";
}

std::vector<std::uint64_t> inputs(const std::vector<TokenEvent>& events) {
    std::vector<std::uint64_t> out;
    for (const auto& e : events) {
        out.push_back(e.input);
    }
    return out;
}

TEST(CodexSessionLog, TotalsRepeatsAndBaselineFloor) {
    const std::string text =
        turn("gpt-5.4") + total_line("2026-03-01T10:00:01Z", R"({"input_tokens":100})") +
        total_line("2026-03-01T10:00:02Z", R"({"input_tokens":250,"output_tokens":5})") +
        // Same totals again: a repeat even with a per-turn count.
        total_line("2026-03-01T10:00:03Z", R"({"input_tokens":250,"output_tokens":5})",
                   R"({"input_tokens":9})") +
        // Below the baseline: floored at 0, the output still grows.
        total_line("2026-03-01T10:00:04Z", R"({"input_tokens":200,"output_tokens":7})");
    const auto events = codex_parse_session_log(text);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(inputs(events), (std::vector<std::uint64_t>{100, 150, 0}));
    EXPECT_EQ(events[1].output, 5u);
    EXPECT_EQ(events[1].total, 155u) << "input + output + reasoning without total_tokens";
    EXPECT_EQ(events[2].output, 2u);
    EXPECT_EQ(events[0].model, "gpt-5.4");
    EXPECT_EQ(events[0].timestamp, Timestamp::from_unix_seconds(1772359201));
}

TEST(CodexSessionLog, LastUsageWinsAndUpdatesTheBaseline) {
    const std::string text =
        total_line("2026-03-01T10:00:01Z", R"({"input_tokens":100,"total_tokens":100})",
                   R"({"input_tokens":40,"cached_input_tokens":90,"total_tokens":40})") +
        total_line("2026-03-01T10:00:02Z", R"({"input_tokens":130})") +
        last_line("2026-03-01T10:00:03Z", R"({"input_tokens":0,"output_tokens":0})") +
        total_line("2026-03-01T10:00:04Z", R"({"input_tokens":0})", "null");
    const auto events = codex_parse_session_log(text);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].input, 40u);
    EXPECT_EQ(events[0].cached, 40u) << "cached never exceeds input";
    EXPECT_EQ(events[1].input, 30u) << "counted from the totals of the line before";
    EXPECT_EQ(events[0].model, "gpt-5") << "no model anywhere";
}

TEST(CodexSessionLog, ForkReplaysItsParentUntilTheFirstNewTask) {
    const std::string fork_meta = meta("2026-03-01T12:00:00Z", R"({"forked_from_id":"abc"})");
    const std::string replayed = total_line("2026-03-01T12:00:01Z", R"({"input_tokens":5000})") +
                                 task("1772366399.5") +
                                 total_line("2026-03-01T12:00:02Z", R"({"input_tokens":6000})");
    const std::string own = task("1772366400") +
                            total_line("2026-03-01T12:00:06Z", R"({"input_tokens":6100})") +
                            total_line("2026-03-01T12:00:07Z", R"({"input_tokens":6300})");
    EXPECT_EQ(inputs(codex_parse_session_log(fork_meta + replayed + own)),
              (std::vector<std::uint64_t>{100, 200}));

    // The same lines without a fork header count from the start.
    EXPECT_EQ(inputs(codex_parse_session_log(meta("2026-03-01T12:00:00Z", "{}") + replayed + own)),
              (std::vector<std::uint64_t>{5000, 1000, 100, 200}));

    // A later header is ignored; a fork header without a readable time waits for a task whose
    // own line time is not after its start.
    const std::string unknown =
        meta("not a time", R"({"parent_thread_id":7})") + meta("2026-03-01T12:00:00Z", "{}") +
        total_line("2026-03-01T12:00:01Z", R"({"input_tokens":5000})") + task("\"12\"") +
        task("1772366405") + total_line("2026-03-01T12:00:06Z", R"({"input_tokens":5001})");
    EXPECT_EQ(inputs(codex_parse_session_log(unknown)), (std::vector<std::uint64_t>{1}));
}

TEST(CodexSessionLog, WhatMakesASessionAFork) {
    struct Case {
        std::string_view payload;
        bool fork;
    };
    const Case cases[] = {
        {R"({"forked_from_id":"  "})", false},
        {R"({"forked_from_id":null})", false},
        {R"({"forked_from_id":false})", true},
        {R"({"parent_thread_id":[]})", true},
        {R"({"thread_source":"subagent"})", true},
        {R"({"thread_source":"Subagent"})", false},
        {R"({"source":{"subagent":"reviewer"}})", true},
        {R"({"source":{"subagent":" "}})", false},
        {R"({"source":"subagent"})", false},
    };
    for (const Case& c : cases) {
        const std::string text = meta("2026-03-01T12:00:00Z", c.payload) +
                                 total_line("2026-03-01T12:00:01Z", R"({"input_tokens":10})");
        EXPECT_EQ(codex_parse_session_log(text).empty(), c.fork) << c.payload;
    }
}

TEST(CodexSessionLog, FastModeAndModels) {
    const std::string text =
        tier("  fast ") + total_line("2026-03-01T10:00:01Z", R"({"input_tokens":1})") +
        tier("Priority") + total_line("2026-03-01T10:00:02Z", R"({"input_tokens":2})") +
        tier("priority") + turn("gpt-5.5") +
        total_line("2026-03-01T10:00:03Z", R"({"input_tokens":3})") +
        // A blank tier changes nothing; the payload's own model wins and stays current.
        R"({"timestamp":"2026-03-01T10:00:04Z","type":"event_msg","payload":{"type":"thread_settings_applied","service_tier":" "}})"
        "\n"
        R"({"timestamp":"2026-03-01T10:00:05Z","type":"event_msg","payload":{"type":"token_count","model":" gpt-x ","info":{"total_token_usage":{"input_tokens":4}}}})"
        "\n"
        R"({"timestamp":"2026-03-01T10:00:06Z","type":"event_msg","payload":{"type":"token_count","info":{"metadata":{"model":"gpt-y"},"total_token_usage":{"input_tokens":6}}}})"
        "\n" +
        total_line("2026-03-01T10:00:07Z", R"({"input_tokens":9})");
    const auto events = codex_parse_session_log(text);
    ASSERT_EQ(events.size(), 6u);
    const std::vector<bool> fast = {true, false, true, true, true, true};
    const std::vector<std::string> models = {"gpt-5", "gpt-5", "gpt-5.5",
                                             "gpt-x", "gpt-y", "gpt-y"};
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].is_fast, fast[i]) << i;
        EXPECT_EQ(events[i].model, models[i]) << i;
    }
}

TEST(CodexSessionLog, LinesAsFoundInTheField) {
    const std::string text =
        "\n   \nnot json \"type\":\"token_count\"\n"
        R"({"timestamp":"2026-03-01T10:00:00Z","type": "event_msg","payload":{"type": "token_count","info":{"total_token_usage":{"input_tokens":50}}}})"
        "\r\n"
        R"({"timestamp":"2026-03-01T10:00:01Z","type":"event_msg","payload":{"type":"token_count","info":null}})"
        "\r\n"
        R"({"timestamp":"2026-03-01T10:00:01Z","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":12.0,"prompt_tokens":"7","input":3}}},"extra":[1]})"
        "\r\n"
        R"({"timestamp":"yesterday","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":99}}}})"
        "\n"
        R"({"timestamp":"2026-03-01T10:00:02Z","type":"response_item","payload":{"type":"message","content":"\"type\":\"token_count\""}})"
        "\n"
        R"({"timestamp":"2026-03-01T10:00:03Z","type":"mystery","payload":{"type":"token_count"}})"
        "\n"
        R"({"timestamp":" 2026-03-01T10:00:04Z ","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":8,"total_tokens":0}}}})"
        "\n"
        R"({"timestamp":"2026-03-01T10:00:05Z","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":20}})";
    const auto events = codex_parse_session_log(text);
    ASSERT_EQ(events.size(), 2u) << "spaced marker, null info, bad time, other types and the "
                                    "truncated last line make no event";

    // Values nested deeper than any field log nests them still read, as a parse tree reads
    // them; nesting that does not close makes the line unreadable.
    const std::string deep(5000, '[');
    const std::string closed = deep + std::string(5000, ']');
    const std::string nested =
        R"({"timestamp":"2026-03-01T10:00:00Z","deep":)" + closed +
        R"(,"type":"event_msg","payload":{"type":"token_count","x":{"y":)" + closed +
        R"(},"info":{"total_token_usage":{"input_tokens":70,"z":[{"a":)" + closed + "}]}}}}\n" +
        R"({"timestamp":"2026-03-01T10:00:01Z","deep":)" + deep +
        R"(,"type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":90}}}})";
    const auto deep_events = codex_parse_session_log(nested);
    ASSERT_EQ(deep_events.size(), 1u);
    EXPECT_EQ(deep_events[0].input, 70u);
    EXPECT_EQ(events[0].input, 3u) << "12.0 and \"7\" are not counts; the next key is";
    EXPECT_EQ(events[1].input, 5u);
    EXPECT_EQ(events[1].total, 5u) << "a zero total_tokens is recomputed";
}

TEST(CodexSessionLog, TokenUsageKeys) {
    struct Case {
        std::string_view usage;
        CodexTokenUsage expected;  // cached is capped at input
    };
    const Case cases[] = {
        {R"({"prompt_tokens":1,"cache_read_input_tokens":2,"completion_tokens":3,"reasoning_tokens":4})",
         {1, 1, 3, 4, 8}},
        {R"({"input":1,"cached_tokens":2,"output":3,"total_tokens":42})", {1, 1, 3, 0, 42}},
        {R"({"input_tokens":-1,"output_tokens":18446744073709551615,"reasoning_output_tokens":1})",
         {0, 0, UINT64_MAX, 1, UINT64_MAX}},
        {R"({"input_tokens":-0,"prompt_tokens":9,"output_tokens":1e2,"output":2})",
         {0, 0, 2, 0, 2}},
    };
    for (const Case& c : cases) {
        const auto events = codex_parse_session_log(total_line("2026-03-01T10:00:01Z", c.usage));
        ASSERT_EQ(events.size(), 1u) << c.usage;
        const TokenEvent& e = events[0];
        EXPECT_EQ((CodexTokenUsage{e.input, e.cached, e.output, e.reasoning, e.total}), c.expected)
            << c.usage;
    }
    for (const std::string_view usage : {"[1,2]", "\"12\"", "{}"}) {
        EXPECT_TRUE(codex_parse_session_log(total_line("2026-03-01T10:00:01Z", usage)).empty())
            << usage << " reads as all zeros";
    }

    const auto model_after = [](std::string_view payload) {
        const auto events = codex_parse_session_log(
            R"({"timestamp":"2026-03-01T10:00:00Z","type":"turn_context","payload":)" +
            std::string(payload) + "}\n" +
            total_line("2026-03-01T10:00:01Z", R"({"input_tokens":1})"));
        return events.empty() ? std::string("<none>") : events[0].model;
    };
    EXPECT_EQ(model_after(R"({"model":" ","model_name":"b"})"), "b");
    EXPECT_EQ(model_after(R"({"metadata":{"model":" c "}})"), "c");
    EXPECT_EQ(model_after(R"({"model":5})"), kCodexDefaultModel);
    EXPECT_EQ(model_after("7"), kCodexDefaultModel);
    EXPECT_EQ(model_after(R"({"model":"a","model":"d"})"), "d") << "the last of a repeated name";
}

}  // namespace
}  // namespace tallyfern::providers::codex
