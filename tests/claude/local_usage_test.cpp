#include "providers/claude/local_usage.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include <fmt/format.h>

#include "claude_test_support.hpp"
#include "support/provider_fixtures.hpp"
#include "usage/pi_usage.hpp"
#include "usage/usage_test_support.hpp"

namespace tallyfern::providers::claude {
namespace {

namespace fs = std::filesystem;
using usage::ClaudeTokenEvent;
using usage::testing::UsageDatabase;

std::shared_ptr<const pricing::PricingSnapshot> prices() {
    pricing::ModelPrice opus;
    opus.input = 5;
    opus.output = 25;
    opus.cache_write = 6.25;
    opus.cache_read = 0.5;
    pricing::CompactCatalog litellm;
    litellm.models["claude-opus-4-5"] = opus;
    return std::make_shared<const pricing::PricingSnapshot>(
        pricing::Supplement{}, std::move(litellm), pricing::CompactCatalog{});
}

using testing::claude_log_line;

struct LocalUsage : ::testing::Test {
    ClaudeHome home;
    UsageDatabase db;
    std::unique_ptr<platform::LocalTimeZone> zone =
        platform::fixed_offset_time_zone(std::chrono::hours(2));
    ClaudeLocalUsageSystem system{&home.environment, home.variables.get(), zone.get()};
    std::shared_ptr<const pricing::PricingSnapshot> pricing = prices();
    // 2026-03-10T12:00:00Z, 14:00 local.
    Timestamp now{1773144000, 0};

    fs::path at(const std::string& relative) const { return home.home.path() / relative; }
    void projects(const std::string& root) const { fs::create_directories(at(root) / "projects"); }
    std::vector<fs::path> roots(ClaudeLocalUsageRequest request) const {
        return claude_local_usage_roots(request, home.environment);
    }
    UsageHistory collect(const ClaudeLocalUsageRequest& request) {
        auto history = claude_collect_local_usage(db.storage(), now, *pricing, request, system);
        EXPECT_TRUE(history) << (history ? "" : history.error());
        return history ? std::move(*history) : UsageHistory{};
    }
};

TEST_F(LocalUsage, RootsFromTheEnvironmentAndTheAccount) {
    for (const char* root : {"cfg", ".claude-b", ".claude", ".config/claude", "xdg/claude"}) {
        projects(root);
    }
    const std::string agent = "Library/Application Support/Claude/local-agent-mode-sessions";
    projects(agent + "/a1/p1/agent/x/.claude");
    projects(agent + "/a1/p1/y/.claude");
    fs::create_directories(at(agent + "/a1/p1/z/.claude"));  // no projects folder
    fs::create_directories(at("bare"));

    home.variables->set("CLAUDE_CONFIG_DIR", " ~/cfg/projects ,, ~/.claude-b,~/missing ");
    ClaudeLocalUsageRequest request{"claude", {at("bare"), at("cfg")}, true, false};
    EXPECT_EQ(roots(request),
              (std::vector<fs::path>{at(".claude-b"), at(agent + "/a1/p1/agent/x/.claude"),
                                     at(agent + "/a1/p1/y/.claude"), at("bare"), at("cfg")}));

    home.variables->unset("CLAUDE_CONFIG_DIR");
    home.variables->set("XDG_CONFIG_HOME", "~/xdg");
    request.log_roots = {};
    request.include_default_roots = true;
    EXPECT_EQ(roots(request),
              (std::vector<fs::path>{at(".claude"), at(agent + "/a1/p1/agent/x/.claude"),
                                     at(agent + "/a1/p1/y/.claude"), at("xdg/claude")}));
    home.variables->unset("XDG_CONFIG_HOME");
    request.include_default_roots = false;
    request.log_roots = {at("bare")};
    EXPECT_EQ(roots(request), std::vector<fs::path>{at("bare")});
}

TEST_F(LocalUsage, FilesBelowProjectsOnlyWithoutLinks) {
    home.write(".claude/projects/p/a.jsonl", "");
    home.write(".claude/projects/p/deep/b.jsonl", "");
    home.write(".claude/projects/p/c.JSONL", "");
    home.write(".claude/projects/p/d.json", "");
    home.write("outside/e.jsonl", "");
    fs::create_directory_symlink(at("outside"), at(".claude/projects/linked"));
    fs::create_symlink(at("outside/e.jsonl"), at(".claude/projects/p/f.jsonl"));
    const auto canonical = fs::canonical(at(".claude/projects"));
    EXPECT_EQ(claude_project_log_files({at(".claude"), at(".claude")}),
              (std::vector<fs::path>{canonical / "p/a.jsonl", canonical / "p/deep/b.jsonl"}));
}

// The walk that sorts names folder by folder gives the order and the set of the whole-path sort
// over the recursive listing, on names whose byte order and component order differ ("a-b" sorts
// before "a/..." as a path, after it as text), hidden and non-ASCII names, links and folders
// named like logs.
TEST_F(LocalUsage, WalkMatchesTheSortedRecursiveListing) {
    for (const char* name :
         {"a/x.jsonl", "a-b/x.jsonl", "a.b/x.jsonl", "a/b/c.jsonl", "a/b.jsonl", "a/bb.jsonl",
          "A/x.jsonl", "z.jsonl", "\xC3\xA9.jsonl", ".jsonl", "..jsonl", ".hidden/y.jsonl",
          "dir.jsonl/in.jsonl", "a/x.jsonl.bak", "a/x.json", "deep/1/2/3/4/z.jsonl"}) {
        home.write(std::string(".claude/projects/") + name, "");
    }
    home.write("outside/e.jsonl", "");
    fs::create_directory_symlink(at("outside"), at(".claude/projects/a/linked"));
    fs::create_symlink(at("outside/e.jsonl"), at(".claude/projects/a/f.jsonl"));
    fs::create_directories(at(".claude/projects/empty"));

    const auto canonical = fs::canonical(at(".claude/projects"));
    const std::vector<fs::path> expected = usage::list_pi_session_files(canonical);
    EXPECT_EQ(expected.size(), 13u);
    EXPECT_EQ(claude_project_log_files({at(".claude")}), expected);
    std::vector<fs::path> walked;
    claude_append_log_files_below(at("missing"), walked);
    claude_append_log_files_below(at("outside/e.jsonl"), walked);
    EXPECT_TRUE(walked.empty());
}

ClaudeTokenEvent event(std::optional<std::string> message, std::optional<std::string> request,
                       std::uint64_t output, bool side = false, bool speed = false) {
    ClaudeTokenEvent e;
    e.message_id = std::move(message);
    e.request_id = std::move(request);
    e.output = output;
    e.sidechain = side;
    e.has_speed = speed;
    return e;
}

TEST(ClaudeCollapse, RepeatedRecordsOfOneMessage) {
    struct Case {
        const char* what;
        std::vector<ClaudeTokenEvent> in;
        std::vector<std::uint64_t> kept_outputs;
    };
    const Case cases[] = {
        {"no message id always counts", {event({}, {}, 1), event({}, {}, 1)}, {1, 1}},
        {"larger repeat replaces", {event("m", "r", 10), event("m", "r", 120)}, {120}},
        {"smaller repeat dropped", {event("m", "r", 120), event("m", "r", 10)}, {120}},
        {"equal size keeps the first", {event("m", "r", 5), event("m", "r", 5)}, {5}},
        {"equal size with speed replaces",
         {event("m", "r", 5), event("m", "r", 6, false, true), event("m", "r", 6)},
         {6}},
        {"absent request ids are equal", {event("m", {}, 1), event("m", {}, 2)}, {2}},
        {"side chain then main chain",
         {event("m", "r1", 50, true), event("m", "r2", 5), event("x", {}, 7)},
         {5, 7}},
        {"main chain then side chain", {event("m", "r1", 5), event("m", "r2", 50, true)}, {5}},
        {"two main chains both count", {event("m", "r1", 5), event("m", "r2", 6)}, {5, 6}},
    };
    for (const Case& c : cases) {
        std::vector<std::uint64_t> outputs;
        for (const auto& e : claude_collapse_events(c.in)) {
            outputs.push_back(e.output);
        }
        EXPECT_EQ(outputs, c.kept_outputs) << c.what;
    }
    // Once the main chain has replaced a side-chain record, a later side-chain repeat of the
    // replaced pair meets the main-chain record and is dropped, however large.
    const auto kept = claude_collapse_events(
        {event("m", "r1", 50, true), event("m", "r2", 5), event("m", "r1", 500, true)});
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].output, 5u);
    EXPECT_EQ(kept[0].request_id, "r2");
}

// The collapse as first written, over maps of (message id, request id) pairs and of message
// ids: the reference for the table-based one.
std::vector<std::uint64_t> reference_collapse(const std::vector<ClaudeTokenEvent>& events) {
    using Key = std::pair<std::string, std::optional<std::string>>;
    const auto size = [](const ClaudeTokenEvent& e) { return e.input + e.output; };
    const auto replaces = [&](const ClaudeTokenEvent& kept, const ClaudeTokenEvent& e) {
        if (kept.sidechain != e.sidechain) {
            return kept.sidechain;
        }
        if (size(e) != size(kept)) {
            return size(e) > size(kept);
        }
        return e.has_speed && !kept.has_speed;
    };
    std::vector<std::size_t> kept;
    std::map<Key, std::size_t> by_pair;
    std::map<std::string, std::vector<std::size_t>, std::less<>> by_message;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const ClaudeTokenEvent& e = events[i];
        if (!e.message_id) {
            kept.push_back(i);
            continue;
        }
        const Key key{*e.message_id, e.request_id};
        std::optional<std::size_t> match;
        if (auto it = by_pair.find(key); it != by_pair.end()) {
            match = it->second;
        } else {
            for (std::size_t slot : by_message[e.message_id->str()]) {
                if (e.sidechain || events[kept[slot]].sidechain) {
                    match = slot;
                    break;
                }
            }
        }
        if (!match) {
            by_pair[key] = kept.size();
            by_message[e.message_id->str()].push_back(kept.size());
            kept.push_back(i);
        } else if (replaces(events[kept[*match]], e)) {
            const ClaudeTokenEvent& old = events[kept[*match]];
            by_pair.erase(Key{*old.message_id, old.request_id});
            by_pair[key] = *match;
            kept[*match] = i;
        }
    }
    std::vector<std::uint64_t> ids;
    for (std::size_t i : kept) {
        ids.push_back(static_cast<std::uint64_t>(events[i].timestamp.seconds));
    }
    return ids;
}

// Random logs of few messages, request ids, side chains and sizes, so that records meet in
// every way: the collapse keeps the same records in the same order as the reference.
TEST(ClaudeCollapse, MatchesTheReferenceOnRandomLogs) {
    std::uint64_t state = 42;
    const auto next = [&](std::uint64_t n) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (state >> 33) % n;
    };
    for (int round = 0; round < 300; ++round) {
        const std::uint64_t messages = 1 + next(round < 150 ? 4 : 400);
        std::vector<ClaudeTokenEvent> events;
        const std::uint64_t count = next(round < 150 ? 12 : 2000);
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint64_t request = next(4);
            ClaudeTokenEvent e = event(
                next(8) == 0 ? std::nullopt : std::optional(fmt::format("m{}", next(messages))),
                request == 0 ? std::nullopt : std::optional(fmt::format("r{}", request)),
                next(4) * 1000, next(3) == 0, next(3) == 0);
            e.timestamp = Timestamp{static_cast<std::int64_t>(i), 0};  // names the record
            events.push_back(std::move(e));
        }
        std::vector<std::uint64_t> got;
        for (const auto& e : claude_collapse_events(events)) {
            got.push_back(static_cast<std::uint64_t>(e.timestamp.seconds));
        }
        ASSERT_EQ(got, reference_collapse(events)) << "round " << round;
    }
}

TEST_F(LocalUsage, CollectsPricesAndSumsAFixtureTree) {
    // Today (local 2026-03-10), yesterday, the edge of the window and before it.
    const std::string text =
        claude_log_line("2026-03-10T09:00:00Z", "m1", "claude-opus-4-5", 1000, 10,
                        R"("requestId":"r1",)") +
        claude_log_line("2026-03-10T09:00:01Z", "m1", "claude-opus-4-5", 1000, 200,
                        R"("requestId":"r1",)") +  // the same message, complete now
        R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result"}]},)"
        R"("toolUseResult":{"usage": {"input_tokens":9,"output_tokens":9}}})"
        "\n" +
        claude_log_line("2026-03-10T10:00:00Z", "m2", "claude-opus-4-5", 100, 100,
                        R"("costUSD":0.75,)") +
        claude_log_line("2026-03-09T21:59:59Z", "m3", "<synthetic>", 5, 5) +
        claude_log_line("2026-03-09T22:00:00Z", "m4", "<synthetic>", 5, 5, R"("costUSD":0.5,)") +
        claude_log_line("2026-03-09T08:00:00Z", "m5", "mystery-model", 3, 4) +
        claude_log_line("2026-02-07T22:00:00Z", "m6", "claude-opus-4-5", 1000000, 0) +
        claude_log_line("2026-02-07T21:59:59Z", "m7", "claude-opus-4-5", 7000000, 0) +
        "{\"truncated\":";
    home.write(".claude/projects/p/s.jsonl", text);
    home.write(".claude-b/projects/q/t.jsonl",
               claude_log_line("2026-03-10T11:00:00Z", "b1", "claude-opus-4-5", 0, 1000));

    ClaudeLocalUsageRequest request{"claude", {at(".claude")}, true, true};
    const UsageHistory history = collect(request);
    ASSERT_TRUE(history.today);
    // m1 (1200 tokens, 1000*5 + 200*25 per million), m2 stated, m4 unattributed.
    EXPECT_EQ(history.today->tokens, 1200u + 200u + 10u);
    ASSERT_TRUE(history.today->estimated_cost_usd);
    EXPECT_NEAR(*history.today->estimated_cost_usd, 0.01 + 0.75 + 0.5, 0.006);
    ASSERT_TRUE(history.today->model_breakdown);
    EXPECT_EQ(history.today->model_breakdown->source_note, kClaudeLocalUsageNote);
    std::vector<std::string> models;
    for (const auto& m : history.today->model_breakdown->models) {
        models.push_back(m.model);
    }
    // The stated cost without a model counts under "Unattributed", which the breakdown shows
    // as "Other".
    EXPECT_EQ(models, (std::vector<std::string>{"claude-opus-4-5", "Other"}));
    // Yesterday held only a synthetic record without cost and an unpriced model.
    EXPECT_FALSE(history.yesterday);
    EXPECT_EQ(history.unknown_models, std::vector<std::string>{"mystery-model"});
    std::vector<std::string> days;
    for (const auto& d : history.daily) {
        days.push_back(d.date);
    }
    EXPECT_EQ(days, (std::vector<std::string>{"2026-02-08", "2026-03-10"}));
    ASSERT_TRUE(history.last_30_days);
    EXPECT_EQ(history.last_30_days->tokens, 1410u + 1000000u);

    // Another account over its own folder keeps rows of its own; the default's stay.
    const UsageHistory other = collect({"claude@12345678", {at(".claude-b")}, false, false});
    ASSERT_TRUE(other.today);
    EXPECT_EQ(other.today->tokens, 1000u);
    const UsageHistory again = collect(request);
    EXPECT_EQ(again, history);
}

TEST_F(LocalUsage, PiFoldInAndEmptyHistory) {
    home.write(".pi/agent/sessions/x/s.jsonl",
               R"({"type":"message","id":"p1","timestamp":"2026-03-10T08:00:00Z",)"
               R"("message":{"role":"assistant","provider":"anthropic","model":"claude-opus-4-5",)"
               R"("usage":{"input":10,"output":20,"totalTokens":30,"cost":{"total":0.25}}}})"
               "\n");
    UsageHistory history = collect({"claude", {}, true, true});
    ASSERT_TRUE(history.today);
    EXPECT_EQ(history.today->tokens, 30u);
    EXPECT_EQ(history.today->model_breakdown->source_note, kClaudeAndPiLocalUsageNote);

    history = collect({"claude", {}, true, false});
    EXPECT_FALSE(history.today && history.today->tokens != 0);
}

}  // namespace
}  // namespace tallyfern::providers::claude

namespace tallyfern::providers::claude {
namespace {

// The process's own system reads the zone at each collection: a change of TZ between two
// collections moves "today", and a POSIX rule string counts as the C library counts it.
TEST_F(LocalUsage, TheProcessZoneIsReadAtEachCollection) {
    home.write(".claude/projects/p/s.jsonl",
               claude_log_line("2026-03-10T04:30:00Z", "m1", "claude-opus-4-5", 100, 10));
    const ClaudeLocalUsageRequest request{"claude", {at(".claude")}, false, false};
    const char* saved = std::getenv("TZ");
    const std::optional<std::string> before =
        saved != nullptr ? std::optional<std::string>(saved) : std::nullopt;
    struct Case {
        const char* tz;
        bool today;  // else yesterday
    };
    const Case cases[] = {
        {"UTC", true},
        {"Pacific/Pago_Pago", false},
        {"America/New_York", true},  // 00:30 in daylight time
        {"XST5XDT,M3.2.0,M11.1.0", true},
        {"XST5XDT,M3.3.0,M11.1.0", false},  // daylight time from 15 March: 23:30 yesterday
        {"XST5", false},
    };
    for (const Case& c : cases) {
        ::setenv("TZ", c.tz, 1);
        const auto history = claude_collect_local_usage(db.storage(), now, *pricing, request);
        ASSERT_TRUE(history) << c.tz;
        EXPECT_EQ(history->today.has_value(), c.today) << c.tz;
        EXPECT_EQ(history->yesterday.has_value(), !c.today) << c.tz;
    }
    if (before) {
        ::setenv("TZ", before->c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
}

}  // namespace
}  // namespace tallyfern::providers::claude
