#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "usage/usage_events.hpp"

namespace tallyfern::usage {
namespace {

template <class Event>
std::string round_trip(std::string_view text) {
    auto read = deserialize_cached_log_events<Event>(text);
    EXPECT_TRUE(read.has_value()) << text << "\n" << (read ? "" : read.error());
    // The same text spaced out (after commas and keys; the tests' strings hold neither) reads
    // to the same value.
    std::string spaced;
    for (const char c : text) {
        spaced += c;
        if (c == ',' || (c == ':' && spaced.size() > 1 && spaced[spaced.size() - 2] == '"')) {
            spaced += ' ';
        }
    }
    auto loose = deserialize_cached_log_events<Event>(spaced);
    EXPECT_TRUE(loose.has_value()) << spaced;
    if (read && loose) {
        EXPECT_EQ(*loose, *read) << spaced;
    }
    return read ? serialize_cached_log_events(*read) : std::string();
}

TEST(CachedLogEvents, CanonicalTextsRoundTripByteForByte) {
    const std::string pi =
        R"({"schema_version":1,"events":[{"id":"e1","timestamp":"2024-05-01T10:20:30.500Z",)"
        R"("card_id":"claude","model":"claude-sonnet-4-5","carried_cost":0.42,"tokens":{"input":)"
        R"(10,"cache_write_5m":70,"cache_write_1h":30,"cache_read":5,"output":18446744073709551615},)"
        R"("reported_total_tokens":133},{"id":null,"timestamp":"2024-05-01T10:20:30Z",)"
        R"("card_id":"codex","model":"gpt-5 \"é\"\n","carried_cost":null,"tokens":{"input":0,)"
        R"("cache_write_5m":0,"cache_write_1h":0,"cache_read":0,"output":0},)"
        R"("reported_total_tokens":0}]})";
    EXPECT_EQ(round_trip<PiUsageEvent>(pi), pi);

    const std::string codex =
        R"({"schema_version":3,"events":[{"timestamp":"2024-05-01T10:20:30.123456Z","model":)"
        R"("gpt-5","input":1,"cached":2,"output":3,"reasoning":4,"total":10,"is_fast":true}]})";
    EXPECT_EQ(round_trip<codex::TokenEvent>(codex), codex);

    const std::string grok =
        R"({"schema_version":1,"events":[{"timestamp":"2024-05-01T10:20:30.123456789Z","model":)"
        R"(null,"prompt":1,"cached_prompt":2,"completion":3,"reasoning":4}]})";
    EXPECT_EQ(round_trip<grok::TokenEvent>(grok), grok);

    const std::string claude =
        R"({"schema_version":3,"events":[{"timestamp":"2024-05-01T10:20:30Z","model":"opus",)"
        R"("input":1,"cache_write_5m":2,"cache_write_1h":3,"cache_read":4,"output":5,)"
        R"("message_id":"m","request_id":null,"sidechain":false,"is_fast":true,"has_speed":true,)"
        R"("cost_usd":1.5e-7}]})";
    EXPECT_EQ(round_trip<ClaudeTokenEvent>(claude), claude);
    // Texts kept in the record and on the heap, an escaped one read by the cursor reader.
    const std::string claude_texts =
        R"({"schema_version":3,"events":[{"timestamp":"2024-05-01T10:20:30Z","model":)"
        R"("claude-sonnet-4-5-20250929-with-a-long-suffix","input":1,"cache_write_5m":2,)"
        R"("cache_write_1h":3,"cache_read":4,"output":5,"message_id":)"
        R"("msg_0123456789012345678901234567","request_id":"req_012345678901234567890123456",)"
        R"("sidechain":false,"is_fast":false,"has_speed":false,"cost_usd":null},{"timestamp":)"
        R"("2024-05-01T10:20:31Z","model":"","input":1,"cache_write_5m":2,"cache_write_1h":3,)"
        R"("cache_read":4,"output":5,"message_id":"msg_\"quoted\"_0123456789012345678901234",)"
        R"("request_id":"r","sidechain":true,"is_fast":false,"has_speed":false,"cost_usd":null}]})";
    EXPECT_EQ(round_trip<ClaudeTokenEvent>(claude_texts), claude_texts);
    const auto texts = deserialize_cached_log_events<ClaudeTokenEvent>(claude_texts);
    ASSERT_TRUE(texts);
    EXPECT_EQ(texts->events.at(0).message_id, "msg_0123456789012345678901234567");
    EXPECT_EQ(texts->events.at(0).request_id->size(), 31u);
    EXPECT_EQ(texts->events.at(1).message_id, "msg_\"quoted\"_0123456789012345678901234");

    EXPECT_EQ(round_trip<ClaudeTokenEvent>(R"({"schema_version":3,"events":[]})"),
              R"({"schema_version":3,"events":[]})");
}

TEST(CachedLogEvents, ReadingNormalisesToTheCanonicalForm) {
    // White space, unknown keys (any value), key order, null and missing optionals, offsets.
    const std::string loose =
        " {\"extra\": {\"deep\": [1, {\"x\": null}]}, \"events\" : [ {\"sidechain\": true,"
        " \"output\": 5, \"cache_read\": 4, \"cache_write_1h\": 3, \"cache_write_5m\": 2,"
        " \"input\": 1, \"timestamp\": \"2024-05-01T12:20:30.12+02:00\", \"unknown\": \"v\"} ],"
        " \"schema_version\": 3 } \n";
    EXPECT_EQ(round_trip<ClaudeTokenEvent>(loose),
              R"({"schema_version":3,"events":[{"timestamp":"2024-05-01T10:20:30.120Z",)"
              R"("model":null,"input":1,"cache_write_5m":2,"cache_write_1h":3,"cache_read":4,)"
              R"("output":5,"message_id":null,"request_id":null,"sidechain":true,)"
              R"("is_fast":false,"has_speed":false,"cost_usd":null}]})");

    const std::string pi_without_optionals =
        R"({"schema_version":1,"events":[{"timestamp":"2024-05-01T10:20:30Z","card_id":"c",)"
        R"("model":"m","tokens":{"input":1,"cache_write_5m":2,"cache_write_1h":3,)"
        R"("cache_read":4,"output":5},"reported_total_tokens":6}]})";
    auto read = deserialize_cached_log_events<PiUsageEvent>(pi_without_optionals);
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->events[0].id);
    EXPECT_FALSE(read->events[0].carried_cost);
}

// Records without a cost are written in one step unless a text needs escapes or a year falls
// outside 0 to 9999; a cost sends the record to the general writer. The same record with a cost
// must then read as the one without it, but for the cost.
TEST(CachedLogEvents, RecordsWrittenInOneStepMatchTheGeneralWriter) {
    constexpr std::int64_t kYear0 = -62167219200;      // 0000-01-01T00:00:00Z
    constexpr std::int64_t kYear10000 = 253402300800;  // 10000-01-01T00:00:00Z
    const auto event = [](Timestamp t, std::optional<std::string> text) {
        ClaudeTokenEvent e;
        e.timestamp = t;
        e.model = text;
        e.message_id = std::move(text);
        e.input = std::numeric_limits<std::uint64_t>::max();
        e.cache_read = 7;
        e.sidechain = true;
        return e;
    };
    const std::vector<ClaudeTokenEvent> events = {
        event({0, 0}, "msg_1"),
        event({-1, 500'000'000}, ""),
        event({kYear0, 1'000}, "caf\xC3\xA9"),
        event({kYear10000 - 1, 123'456'789}, std::nullopt),
        event({1'767'225'600, 120'000'000}, "claude-opus-4-5"),
        event({1'767'225'600, 0}, std::string(40, 'm')),
        // The general writer's cases: years of other widths, texts with escapes.
        event({kYear10000, 0}, "m"),
        event({kYear0 - 1, 0}, "m"),
        event({0, 0}, "a\"b"),
        event({0, 0}, "a\\b"),
        event({0, 0}, "line\n\x01"),
    };
    for (const ClaudeTokenEvent& e : events) {
        ClaudeTokenEvent costed = e;
        costed.cost_usd = 0.25;
        std::string general =
            serialize_cached_log_events(CachedLogEvents<ClaudeTokenEvent>{3, {costed}});
        const std::string written =
            serialize_cached_log_events(CachedLogEvents<ClaudeTokenEvent>{3, {e}});
        const std::string cost = "\"cost_usd\":0.25}";
        ASSERT_NE(general.find(cost), std::string::npos) << general;
        general.replace(general.find(cost), cost.size(), "\"cost_usd\":null}");
        EXPECT_EQ(written, general);
        // Times of five-digit and negative years are not read back.
        if (e.timestamp.seconds >= kYear0 && e.timestamp.seconds < kYear10000) {
            const auto read = deserialize_cached_log_events<ClaudeTokenEvent>(written);
            ASSERT_TRUE(read) << written;
            EXPECT_EQ(read->events, std::vector<ClaudeTokenEvent>{e}) << written;
        }
    }
    EXPECT_NE(serialize_cached_log_events(CachedLogEvents<ClaudeTokenEvent>{3, {events[3]}})
                  .find("\"9999-12-31T23:59:59.123456789Z\""),
              std::string::npos);
    EXPECT_NE(serialize_cached_log_events(CachedLogEvents<ClaudeTokenEvent>{3, {events[6]}})
                  .find("\"10000-01-01T00:00:00Z\""),
              std::string::npos);
}

TEST(CachedLogEvents, NonFiniteAmountsAreWrittenAsNull) {
    ClaudeTokenEvent e;
    e.cost_usd = std::numeric_limits<double>::quiet_NaN();
    PiUsageEvent p;
    p.carried_cost = std::numeric_limits<double>::infinity();
    const auto claude = serialize_cached_log_events(CachedLogEvents<ClaudeTokenEvent>{3, {e}});
    const auto pi = serialize_cached_log_events(CachedLogEvents<PiUsageEvent>{1, {p}});
    EXPECT_NE(claude.find("\"cost_usd\":null"), std::string::npos);
    EXPECT_NE(pi.find("\"carried_cost\":null"), std::string::npos);
    EXPECT_FALSE(deserialize_cached_log_events<ClaudeTokenEvent>(claude)->events[0].cost_usd);
}

TEST(CachedLogEvents, CompactTextsReadAsTheGeneralReaderReadsThem) {
    // Time stamps outside the written form (some with a quote where a longer written one would
    // end), and texts with non-ASCII letters: read from the compact text and from its spaced-out
    // copy alike.
    const auto claude = [](const std::string& timestamp, const std::string& model) {
        return R"({"schema_version":3,"events":[{"timestamp":")" + timestamp + R"(","model":")" +
               model +
               R"(","input":1,"cache_write_5m":2,"cache_write_1h":3,"cache_read":4,"output":5,)"
               R"("message_id":"m","request_id":null,"sidechain":false,"is_fast":false,)"
               R"("has_speed":false,"cost_usd":null}]})";
    };
    const std::pair<const char*, Timestamp> stamps[] = {
        {"2024-05-01T10:20:30Z", {1714558830, 0}},
        {"2024-05-01T10:20:30.123456789Z", {1714558830, 123456789}},
        {"2024-05-01t10:20:30z", {1714558830, 0}},
        {"2024-05-01T12:20:30.5+02:00", {1714558830, 500'000'000}},
        {"2024-05-01T10:20:59.25Z", {1714558859, 250'000'000}},
        {"2024-05-01T10:20:30.1Z", {1714558830, 100'000'000}},
        {"2024-05-01T10:20:60Z", {1714558860, 0}},
    };
    for (const auto& [text, at] : stamps) {
        const std::string whole = claude(text, "opus-\u00e9");
        round_trip<ClaudeTokenEvent>(whole);
        const auto read = deserialize_cached_log_events<ClaudeTokenEvent>(whole);
        ASSERT_TRUE(read) << whole;
        EXPECT_EQ(read->events.at(0).timestamp, at) << text;
    }
    for (const char* model : {"opus-\xC3\xA9", "\xE2\x88\x92", "\xF0\x9F\x98\x80x"}) {
        const auto read =
            deserialize_cached_log_events<ClaudeTokenEvent>(claude("2024-05-01T10:20:30Z", model));
        ASSERT_TRUE(read) << model;
        EXPECT_EQ(read->events.at(0).model, model);
        round_trip<ClaudeTokenEvent>(claude("2024-05-01T10:20:30Z", model));
    }
    // Bytes that are no UTF-8 fail the whole text, wherever they stand.
    for (const char* model : {"\xff", "opus-\xC3", "\xC3(", "\xED\xA0\x80", "\xC0\xAF"}) {
        const auto read =
            deserialize_cached_log_events<ClaudeTokenEvent>(claude("2024-05-01T10:20:30Z", model));
        ASSERT_FALSE(read) << model;
        EXPECT_TRUE(read.error().starts_with("invalid unicode")) << read.error();
    }
}

TEST(CachedLogEvents, CompactCountsReadAsTheGeneralReaderReadsThem) {
    const auto claude = [](const std::string& input, const std::string& space) {
        return R"({"schema_version":3,"events":[{"timestamp":"2024-05-01T10:20:30Z","model":null,)"
               R"("input":)" +
               space + input +
               R"(,"cache_write_5m":2,"cache_write_1h":3,"cache_read":4,"output":5,)"
               R"("message_id":null,"request_id":null,"sidechain":false,"is_fast":false,)"
               R"("has_speed":false,"cost_usd":null}]})";
    };
    const std::pair<const char*, std::optional<std::uint64_t>> counts[] = {
        {"0", 0},
        {"7", 7},
        {"9999999999999999999", 9999999999999999999ull},
        {"10000000000000000000", 10000000000000000000ull},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"100000000000000000000", std::nullopt},
        {"01", std::nullopt},
        {"-1", std::nullopt},
        {"1.0", std::nullopt},
        {"1e3", std::nullopt},
        {"1E3", std::nullopt},
        {"+1", std::nullopt},
    };
    for (const auto& [text, expected] : counts) {
        const auto compact = deserialize_cached_log_events<ClaudeTokenEvent>(claude(text, ""));
        const auto spaced = deserialize_cached_log_events<ClaudeTokenEvent>(claude(text, " "));
        ASSERT_EQ(compact.has_value(), expected.has_value()) << text;
        ASSERT_EQ(spaced.has_value(), expected.has_value()) << text;
        if (expected) {
            EXPECT_EQ(compact->events.at(0).input, *expected) << text;
            EXPECT_EQ(*compact, *spaced) << text;
        } else {
            // The same sentence, at another column.
            const auto sentence = [](const std::string& e) { return e.substr(0, e.find(" at ")); };
            EXPECT_EQ(sentence(compact.error()), sentence(spaced.error())) << text;
        }
    }
}

struct BadCase {
    const char* text;
    const char* error_start;
};

TEST(CachedLogEvents, StrictReadingRejectsWholeEnvelope) {
    const std::string claude_ok =
        R"({"timestamp":"2024-05-01T10:20:30Z","input":1,"cache_write_5m":2,"cache_write_1h":3,)"
        R"("cache_read":4,"output":5,"sidechain":false})";
    const std::string codex_no_fast =
        R"({"timestamp":"2024-05-01T10:20:30Z","model":"m","input":1,"cached":2,"output":3,)"
        R"("reasoning":4,"total":10})";
    const std::string claude_no_sidechain =
        R"({"timestamp":"2024-05-01T10:20:30Z","input":1,"cache_write_5m":2,"cache_write_1h":3,)"
        R"("cache_read":4,"output":5})";
    const std::string claude_no_timestamp =
        R"({"input":1,"cache_write_5m":2,"cache_write_1h":3,"cache_read":4,"output":5,)"
        R"("sidechain":false})";
    const std::string claude_cases[][2] = {
        {R"({"schema_version":256,"events":[]})", "invalid value: integer `256`, expected u8"},
        {R"({"schema_version":3,"schema_version":3,"events":[]})",
         "duplicate field `schema_version`"},
        {R"({"schema_version":3})", "missing field `events`"},
        {R"({"events":[]})", "missing field `schema_version`"},
        {R"({"schema_version":3,"events":[]} x)", "trailing characters"},
        {R"({"schema_version":3,"events":[)" + claude_no_sidechain + "]}",
         "missing field `sidechain`"},
        {R"({"schema_version":3,"events":[)" + claude_ok + "," + claude_no_timestamp + "]}",
         "missing field `timestamp`"},
        {R"({"schema_version":3,"events":[)" +
             std::string(R"({"timestamp":"2024-05-01T10:20:30Z","input":-1})") + "]}",
         "invalid value: integer `-1`, expected u64"},
        {R"({"schema_version":3,"events":[)" +
             std::string(R"({"timestamp":"2024-05-01T10:20:30Z","input":1.0})") + "]}",
         "invalid type: floating point `1.0`, expected u64"},
        {R"({"schema_version":3,"events":[)" +
             std::string(R"({"timestamp":"2024-05-01T10:20:30Z","input":18446744073709551616})") +
             "]}",
         "invalid value"},
        {R"({"schema_version":3,"events":[)" +
             std::string(R"({"timestamp":"2024-05-01X10:20:30Z","input":1})") + "]}",
         "input contains invalid characters"},
        {R"({"schema_version":3,"events":[)" + std::string(R"({"timestamp":5})") + "]}",
         "invalid type: integer `5`, expected an RFC 3339 formatted date and time string"},
        {R"({"schema_version":3,"events":[)" + std::string(R"({"sidechain":null})") + "]}",
         "invalid type: null, expected a boolean"},
        {R"({"schema_version":3,"events":{}})", "invalid type: map, expected a sequence"},
        {R"({"schema_version":3,"events":[],"x":[1,}]})", "expected value"},
        {R"({"schema_version":3,"events":[)", "EOF while parsing"},
        {"{\"schema_version\":3,\"events\":[],\"x\":\"\xff\"}", "invalid unicode"},
    };
    for (const auto& [text, error] : claude_cases) {
        const auto read = deserialize_cached_log_events<ClaudeTokenEvent>(text);
        ASSERT_FALSE(read) << text;
        EXPECT_TRUE(read.error().starts_with(error)) << text << "\n" << read.error();
    }
    const auto codex = deserialize_cached_log_events<codex::TokenEvent>(
        R"({"schema_version":3,"events":[)" + codex_no_fast + "]}");
    ASSERT_FALSE(codex);
    EXPECT_TRUE(codex.error().starts_with("missing field `is_fast` at line 1 column"))
        << codex.error();
}

// One member of a record text: its key, a value, and the value it reads as when left out
// (empty when it must be there).
struct Member {
    std::string key;
    std::string value;
    std::string absent;
};

std::string record_text(const std::vector<Member>& members, std::size_t drop,
                        const std::string& tail = "") {
    std::string out = "{";
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (i != drop) {
            out += (out.size() > 1 ? "," : "") + ("\"" + members[i].key + "\":") + members[i].value;
        }
    }
    return out + tail + "}";
}

// Each member of the record left out, given twice and followed by an unknown one; `wrap` puts
// the record text into a whole envelope.
template <class Event, class Wrap>
void check_members(const std::vector<Member>& members, Wrap wrap) {
    const std::string whole = wrap(record_text(members, members.size()));
    const auto expected = deserialize_cached_log_events<Event>(whole);
    ASSERT_TRUE(expected) << whole << "\n" << expected.error();
    const auto extra = deserialize_cached_log_events<Event>(
        wrap(record_text(members, members.size(), R"(,"later_field":[{"a":1}])")));
    ASSERT_TRUE(extra);
    EXPECT_EQ(*extra, *expected);
    for (std::size_t i = 0; i < members.size(); ++i) {
        const Member& m = members[i];
        const auto without = deserialize_cached_log_events<Event>(wrap(record_text(members, i)));
        if (m.absent.empty()) {
            ASSERT_FALSE(without) << m.key;
            EXPECT_TRUE(without.error().starts_with("missing field `" + m.key + "`"))
                << without.error();
        } else {
            std::vector<Member> defaulted = members;
            defaulted[i].value = m.absent;
            const auto as_default =
                deserialize_cached_log_events<Event>(wrap(record_text(defaulted, members.size())));
            ASSERT_TRUE(without) << m.key << "\n" << without.error();
            ASSERT_TRUE(as_default) << m.key;
            EXPECT_EQ(*without, *as_default) << m.key;
            EXPECT_NE(*without, *expected) << m.key;
        }
        const auto twice = deserialize_cached_log_events<Event>(
            wrap(record_text(members, members.size(), ",\"" + m.key + "\":" + m.value)));
        ASSERT_FALSE(twice) << m.key;
        EXPECT_TRUE(twice.error().starts_with("duplicate field `" + m.key + "`")) << twice.error();
    }
}

std::string events_of(const std::string& record) {
    return R"({"schema_version":3,"events":[)" + record + "]}";
}

TEST(CachedLogEvents, EachKeyFillsItsOwnMember) {
    const Timestamp at{1714558830, 500000000};
    const std::string ts = R"("2024-05-01T10:20:30.5Z")";

    const std::vector<Member> claude = {
        {"timestamp", ts, ""},
        {"model", R"("opus")", "null"},
        {"input", "1", ""},
        {"cache_write_5m", "2", ""},
        {"cache_write_1h", "3", ""},
        {"cache_read", "4", ""},
        {"output", "5", ""},
        {"message_id", R"("m")", "null"},
        {"request_id", R"("r")", "null"},
        {"sidechain", "true", ""},
        {"is_fast", "true", "false"},
        {"has_speed", "true", "false"},
        {"cost_usd", "0.25", "null"},
    };
    const auto c = deserialize_cached_log_events<ClaudeTokenEvent>(
        events_of(record_text(claude, claude.size())));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->events.at(0),
              (ClaudeTokenEvent{at, "opus", 1, 2, 3, 4, 5, "m", "r", true, true, true, 0.25}));
    check_members<ClaudeTokenEvent>(claude, events_of);

    const std::vector<Member> codex = {
        {"timestamp", ts, ""}, {"model", R"("gpt")", ""}, {"input", "1", ""},
        {"cached", "2", ""},   {"output", "3", ""},       {"reasoning", "4", ""},
        {"total", "5", ""},    {"is_fast", "true", ""},
    };
    const auto x = deserialize_cached_log_events<codex::TokenEvent>(
        events_of(record_text(codex, codex.size())));
    ASSERT_TRUE(x);
    EXPECT_EQ(x->events.at(0), (codex::TokenEvent{at, "gpt", 1, 2, 3, 4, 5, true}));
    check_members<codex::TokenEvent>(codex, events_of);

    const std::vector<Member> grok = {
        {"timestamp", ts, ""},      {"model", R"("grok")", "null"}, {"prompt", "1", ""},
        {"cached_prompt", "2", ""}, {"completion", "3", ""},        {"reasoning", "4", ""},
    };
    const auto g =
        deserialize_cached_log_events<grok::TokenEvent>(events_of(record_text(grok, grok.size())));
    ASSERT_TRUE(g);
    EXPECT_EQ(g->events.at(0), (grok::TokenEvent{at, "grok", 1, 2, 3, 4}));
    check_members<grok::TokenEvent>(grok, events_of);

    const std::vector<Member> tokens = {
        {"input", "1", ""},      {"cache_write_5m", "2", ""}, {"cache_write_1h", "3", ""},
        {"cache_read", "4", ""}, {"output", "5", ""},
    };
    const auto pi_members = [&](const std::string& tokens_text) {
        return std::vector<Member>{
            {"id", R"("e")", "null"},           {"timestamp", ts, ""},
            {"card_id", R"("c")", ""},          {"model", R"("m")", ""},
            {"carried_cost", "0.5", "null"},    {"tokens", tokens_text, ""},
            {"reported_total_tokens", "6", ""},
        };
    };
    const std::vector<Member> pi = pi_members(record_text(tokens, tokens.size()));
    const auto p =
        deserialize_cached_log_events<PiUsageEvent>(events_of(record_text(pi, pi.size())));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->events.at(0), (PiUsageEvent{"e", at, "c", "m", 0.5, {1, 2, 3, 4, 5}, 6}));
    check_members<PiUsageEvent>(pi, events_of);
    check_members<PiUsageEvent>(tokens, [&](const std::string& tokens_text) {
        const auto members = pi_members(tokens_text);
        return events_of(record_text(members, members.size()));
    });

    const std::vector<Member> envelope = {
        {"schema_version", "3", ""}, {"events", "[" + record_text(codex, codex.size()) + "]", ""}};
    check_members<codex::TokenEvent>(envelope, [](const std::string& text) { return text; });
}

TEST(CachedLogEvents, FieldIndexMarksUnknownKeysToSkip) {
    EXPECT_EQ(pi_usage_event_field_index("card_id"), PiUsageEventField::CardId);
    EXPECT_EQ(pi_usage_event_field_index("Card_id"), PiUsageEventField::Skip);
    EXPECT_EQ(codex_token_event_field_index("is_fast"), CodexTokenEventField::IsFast);
    EXPECT_EQ(claude_token_event_field_index("cost_usd"), ClaudeTokenEventField::CostUsd);
    EXPECT_EQ(claude_token_event_field_index("costUsd"), ClaudeTokenEventField::Skip);
}

}  // namespace
}  // namespace tallyfern::usage
