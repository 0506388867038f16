#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "support/fakes.hpp"
#include "usage/pi_usage.hpp"
#include "usage/usage_test_support.hpp"

namespace tallyfern::usage {
namespace {

namespace fs = std::filesystem;
using tallyfern::testing::FakeEnvironment;
using tallyfern::testing::TempDir;
using testing::UsageDatabase;
using testing::write_bytes;

std::string assistant_line(std::string_view usage, std::string_view extra = "") {
    return std::string(R"({"type":"message","id":"x","timestamp":"2024-05-01T10:20:30Z",)") +
           std::string(extra) +
           R"("message":{"role":"assistant","provider":"openai-codex","model":" gpt-5 ","usage":)" +
           std::string(usage) + "}}";
}

TEST(PiUsageLine, ReadsTheAssistantTurn) {
    const auto e = parse_pi_usage_event(
        assistant_line(R"({"input":1,"output":2,"cacheRead":3,"cacheWrite":100,"cacheWrite1h":30,)"
                       R"("totalTokens":136,"cost":{"total":0.42}})"));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->id, "x");
    EXPECT_EQ(e->timestamp, (Timestamp{1714558830, 0}));
    EXPECT_EQ(e->card_id, "codex");
    EXPECT_EQ(e->model, "gpt-5");
    EXPECT_EQ(e->carried_cost, 0.42);
    EXPECT_EQ(e->tokens, (PiTokenBreakdown{1, 70, 30, 3, 2}));
    EXPECT_EQ(e->reported_total_tokens, 136u);
}

TEST(PiUsageLine, CountsAndCosts) {
    struct Case {
        const char* usage;
        PiTokenBreakdown tokens;
        std::uint64_t total;
        std::optional<double> cost;
    };
    const Case cases[] = {
        {R"({"cacheWrite":20,"cacheWrite1h":30})", {0, 0, 30, 0, 0}, 0, std::nullopt},
        {R"({"cacheWrite1h":30})", {0, 0, 30, 0, 0}, 0, std::nullopt},
        {R"({"input":" 12 ","output":"1e3","totalTokens":12.9})",
         {12, 0, 0, 0, 1000},
         12,
         std::nullopt},
        {R"({"input":-1,"output":"abc","totalTokens":true})", {0, 0, 0, 0, 0}, 0, std::nullopt},
        {R"({"input":18446744073709551616,"output":1e30,"totalTokens":18446744073709551615})",
         {UINT64_MAX, 0, 0, 0, 0},
         UINT64_MAX,
         std::nullopt},
        {R"({"cost":{"total":" 0.5 "}})", {}, 0, 0.5},
        {R"({"cost":{"total":"NaN"}})", {}, 0, std::nullopt},
        {R"({"cost":{"total":null}})", {}, 0, std::nullopt},
        {R"({"cost":0.5})", {}, 0, std::nullopt},
        // Of a repeated key the later value counts.
        {R"({"input":1,"input":2})", {2, 0, 0, 0, 0}, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto e = parse_pi_usage_event(assistant_line(c.usage));
        ASSERT_TRUE(e) << c.usage;
        EXPECT_EQ(e->tokens, c.tokens) << c.usage;
        EXPECT_EQ(e->reported_total_tokens, c.total) << c.usage;
        EXPECT_EQ(e->carried_cost, c.cost) << c.usage;
    }
}

TEST(PiUsageLine, LinesThatAreNotUsage) {
    const std::string lines[] = {
        "not json \"usage\"",
        assistant_line("{}") + " trailing",
        assistant_line("{\"input\":1"),
        assistant_line("[]"),
        assistant_line(R"({"input":1e400})"),
        assistant_line("{}", R"("type":"note",)"),
        R"({"type":"message","timestamp":"yesterday","message":{"role":"assistant","provider":"anthropic","usage":{}}})",
        R"({"type":"message","timestamp":"2024-05-01T10:20:30Z","message":{"role":"user","provider":"anthropic","usage":{}}})",
        R"({"type":"message","timestamp":"2024-05-01T10:20:30Z","message":{"role":"assistant","provider":"Anthropic","usage":{}}})",
        R"({"type":"message","timestamp":"2024-05-01T10:20:30Z","message":{"role":"assistant","usage":{}}})",
        R"({"type":"message","timestamp":"2024-05-01T10:20:30Z","message":"text"})",
        R"({"type":"message","message":{"role":"assistant","provider":"anthropic","usage":{}}})",
    };
    for (const auto& line : lines) {
        EXPECT_FALSE(parse_pi_usage_event(line)) << line;
    }
    // An id that is not a text is no id; a model that is not a text is empty.
    const auto e = parse_pi_usage_event(
        R"({"type":"message","id":7,"timestamp":"2024-05-01T10:20:30Z","message":)"
        R"({"role":"assistant","provider":"zhipu","model":5,"usage":{}}})");
    ASSERT_TRUE(e);
    EXPECT_FALSE(e->id);
    EXPECT_EQ(e->model, "");
    EXPECT_EQ(e->card_id, "zai");
}

TEST(PiUsageLine, ProviderNames) {
    const std::pair<const char*, const char*> names[] = {
        {"anthropic", "claude"},
        {"claude-agent-sdk", "claude"},
        {"openai-codex", "codex"},
        {"github-copilot", "copilot"},
        {"zai", "zai"},
        {"zhipu", "zai"},
        {"cursor", "cursor"},
        {"google-antigravity", "antigravity"},
    };
    for (const auto& [pi, id] : names) {
        EXPECT_EQ(provider_id_from_pi_provider(pi), std::optional<std::string_view>(id));
    }
    EXPECT_FALSE(provider_id_from_pi_provider("openai"));
    EXPECT_FALSE(provider_id_from_pi_provider("ANTHROPIC"));
}

TEST(PiUsageFile, OnlyLinesWithTheUsageKeyInOrder) {
    const std::string text =
        assistant_line(R"({"totalTokens":1})") + "\r\n" + "{\"type\":\"session\"}\n\n" +
        assistant_line(R"({"totalTokens":2})") + "\n" +
        // No usage key in quotes: not parsed even though it would read.
        R"({"type":"message","timestamp":"2024-05-01T10:20:30Z","message":{"role":"assistant","provider":"anthropic","us\u0061ge":{}}})" +
        "\n" + assistant_line(R"({"totalTokens":3})");
    const auto events = collect_pi_usage_events(text);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].reported_total_tokens, 1u);
    EXPECT_EQ(events[1].reported_total_tokens, 2u);
    EXPECT_EQ(events[2].reported_total_tokens, 3u);
    EXPECT_TRUE(collect_pi_usage_events("").empty());
}

TEST(PiSessionRoot, EnvironmentOrderAndTilde) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> vars;
        std::string expected;
    };
    const Case cases[] = {
        {{{"HOME", "/h"}}, "/h/.pi/agent/sessions"},
        {{{"USERPROFILE", "/u"}}, "/u/.pi/agent/sessions"},
        {{{"HOME", "/h"}, {"PI_CODING_AGENT_SESSION_DIR", "  /s  "}}, "/s"},
        {{{"HOME", "/h"}, {"PI_CODING_AGENT_SESSION_DIR", "   "}, {"PI_CODING_AGENT_DIR", "/a"}},
         "/a/sessions"},
        {{{"HOME", "/h"}, {"PI_CODING_AGENT_SESSION_DIR", "~/pi"}}, "/h/pi"},
        {{{"HOME", "/h"}, {"PI_CODING_AGENT_SESSION_DIR", "~"}}, "/h"},
        {{{"HOME", "/h"}, {"PI_CODING_AGENT_DIR", "~\\agent"}}, "/h/agent/sessions"},
        {{{"HOME", "/h"}, {"PI_CODING_AGENT_SESSION_DIR", "~pi"}},
         (fs::current_path() / "~pi").string()},
    };
    for (const auto& c : cases) {
        FakeEnvironment env;
        for (const auto& [k, v] : c.vars) {
            env.set(k, v);
        }
        EXPECT_EQ(pi_session_root(env), fs::path(c.expected)) << c.expected;
    }
}

// Prices every token at the model's rate; other models have no price.
class FakePricer final : public UsagePricer {
  public:
    std::map<std::string, double, std::less<>> per_token;
    std::optional<double> estimate_token_cost(std::string_view model, const PricedTokens& t,
                                              bool tiered) const override {
        EXPECT_TRUE(tiered);
        EXPECT_FALSE(t.fast);
        const auto it = per_token.find(model);
        if (it == per_token.end()) {
            return std::nullopt;
        }
        return it->second * static_cast<double>(t.input + t.output + t.cache_read +
                                                t.cache_write_5m + t.cache_write_1h);
    }
};

class PiSessionsTest : public ::testing::Test {
  protected:
    PiSessionsTest() {
        root_ = dir_.path() / "sessions";
        fs::copy(fs::path(TALLYFERN_FIXTURES_DIR) / "usage" / "pi_sessions", root_,
                 fs::copy_options::recursive);
        // Links below the root are not followed.
        const auto outside = dir_.path() / "outside";
        write_bytes(
            outside / "linked.jsonl",
            R"({"type":"message","id":"m12","timestamp":"2024-05-20T11:00:00Z","message":{"role":"assistant","provider":"anthropic","model":"x","usage":{"totalTokens":1,"cost":{"total":7}}}})"
            "\n");
        fs::create_symlink(outside / "linked.jsonl", root_ / "proj" / "link.jsonl");
        fs::create_directory_symlink(outside, root_ / "proj" / "linkdir");
        // A root that is itself a link is followed.
        fs::create_directory_symlink(root_, dir_.path() / "root-link");
        env_.set("HOME", dir_.path().string());
        env_.set("PI_CODING_AGENT_SESSION_DIR", (dir_.path() / "root-link").string());
        pricer_.per_token["claude-sonnet-4-5"] = 0.001;
    }

    std::expected<bool, LogScanError> run(std::string_view provider, UsageAccumulator& acc) {
        PiScanContext context{db_.rows(), env_, *zone_, pricer_};
        return scan_pi_agent_sessions(context, now_, provider, acc);
    }

    TempDir dir_;
    fs::path root_;
    UsageDatabase db_;
    FakeEnvironment env_;
    FakePricer pricer_;
    std::unique_ptr<platform::LocalTimeZone> zone_ =
        platform::fixed_offset_time_zone(std::chrono::hours(2));
    Timestamp now_{1716206400, 0};  // 2024-05-20T12:00:00Z
};

using std::chrono::April;
using std::chrono::May;
using std::chrono::year;

TEST_F(PiSessionsTest, ListsRegularJsonlFilesAtAnyDepth) {
    const auto files = list_pi_session_files(pi_session_root(env_));
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].filename(), "2024-05-20_a.jsonl");
    EXPECT_EQ(files[1], dir_.path() / "root-link" / "proj" / "nested" / "deeper" / "b.jsonl");
    EXPECT_TRUE(list_pi_session_files(dir_.path() / "missing").empty());
}

TEST_F(PiSessionsTest, AddsTheProvidersTurnsOfTheLast31Days) {
    UsageAccumulator acc;
    auto touched = run("claude", acc);
    ASSERT_TRUE(touched) << touched.error().display_text();
    EXPECT_TRUE(*touched);

    ASSERT_EQ(acc.days.size(), 2u);
    const DayTotals& today = acc.days.at(year(2024) / May / 20);
    // m1 1350 carried 0.42, m2 30 priced 0.03, m5 40 carried 0.10 (Unattributed), m7 0 tokens
    // priced 0.005, two turns without id 2 + 2 at 0.01 each.
    EXPECT_EQ(today.tokens, 1424u);
    EXPECT_NEAR(today.cost_usd, 0.575, 1e-12);
    EXPECT_TRUE(today.cost_estimated);
    EXPECT_EQ(today.models.at("claude-sonnet-4-5").tokens, 1380u);
    EXPECT_NEAR(today.models.at("claude-sonnet-4-5").cost_usd, 0.455, 1e-12);
    EXPECT_EQ(today.models.at("unattributed").tokens, 40u);
    EXPECT_EQ(today.models.at("claude-haiku-4-5").tokens, 4u);
    EXPECT_FALSE(today.models.contains("claude-opus-4"));  // the future turn is left out

    // 2024-04-19T23:30Z is 04-20 locally, the cut-off date; 21:00Z (04-19 locally) is out.
    const DayTotals& first = acc.days.at(year(2024) / April / 20);
    EXPECT_EQ(first.tokens, 10u);
    EXPECT_FALSE(first.cost_estimated);

    ASSERT_EQ(acc.unpriced.size(), 1u);
    EXPECT_EQ(acc.unpriced.at(year(2024) / May / 20), (std::set<std::string>{"mystery-model"}));

    UsageAccumulator codex;
    ASSERT_TRUE(run("codex", codex));
    EXPECT_EQ(codex.days.at(year(2024) / May / 20).tokens, 500u);
    EXPECT_NEAR(codex.days.at(year(2024) / May / 20).cost_usd, 0.05, 1e-12);

    UsageAccumulator copilot;
    auto none = run("copilot", copilot);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_TRUE(copilot.days.empty());
}

TEST_F(PiSessionsTest, CachesFilesAndPrunesRowsOfFilesNoLongerListed) {
    const fs::path stale = root_ / "proj" / "deleted.jsonl";
    ASSERT_TRUE(db_.rows().store("pi", stale, 1, 1, R"({"schema_version":1,"events":[]})"));
    UsageAccumulator acc;
    ASSERT_TRUE(run("claude", acc));
    EXPECT_FALSE(db_.rows().load("pi", stale, 1, 1)->has_value());

    // A second pass reads the rows (same totals); a removed file loses its row.
    UsageAccumulator again;
    ASSERT_TRUE(run("claude", again));
    EXPECT_EQ(again.days.at(year(2024) / May / 20).tokens, 1424u);

    const fs::path b = root_ / "proj" / "nested" / "deeper" / "b.jsonl";
    fs::remove(b);
    UsageAccumulator after;
    ASSERT_TRUE(run("claude", after));
    EXPECT_EQ(after.days.at(year(2024) / May / 20).tokens, 1380u);
    EXPECT_FALSE(after.days.contains(year(2024) / April / 20));
}

}  // namespace
}  // namespace tallyfern::usage
