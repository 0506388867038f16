#include "providers/claude/usage_log.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tallyfern::providers::claude {
namespace {

// An assistant line as the CLI writes it; `usage` and `root_extra` are spliced in.
std::string line(std::string_view usage, std::string_view root_extra = "",
                 std::string_view message_extra = R"("id":"msg_1","model":"claude-opus-4-5",)") {
    return std::string(R"({"timestamp":"2026-03-04T10:00:00.000Z","version":"2.1.3",)") +
           R"("sessionId":"s1","requestId":"req_1","isSidechain":false,)" +
           std::string(root_extra) + R"("message":{)" + std::string(message_extra) + R"("usage":)" +
           std::string(usage) + "}}";
}

constexpr std::string_view kUsage = R"({"input_tokens":10,"output_tokens":20})";

// "in/5m/1h/read/out model id fast speed cost" per record, "|" between records.
std::string describe(const std::vector<ClaudeTokenEvent>& events) {
    std::string out;
    for (const auto& e : events) {
        if (!out.empty()) {
            out += '|';
        }
        out += std::to_string(e.input) + "/" + std::to_string(e.cache_write_5m) + "/" +
               std::to_string(e.cache_write_1h) + "/" + std::to_string(e.cache_read) + "/" +
               std::to_string(e.output) + " " + e.model.value_or("-").str() + " " +
               e.message_id.value_or("-").str() + (e.is_fast ? " fast" : "") +
               (e.has_speed ? " speed" : "") + (e.sidechain ? " side" : "") +
               (e.cost_usd ? " $" + std::to_string(*e.cost_usd) : "");
    }
    return out;
}

TEST(ClaudeUsageLog, LinesAsTheCliWritesThem) {
    struct Case {
        const char* what;
        std::string text;
        std::string expected;
    };
    const std::string plain = "10/0/0/0/20 claude-opus-4-5 msg_1";
    const Case cases[] = {
        {"plain record", line(kUsage), plain},
        {"unknown members everywhere",
         line(R"({"input_tokens":10,"output_tokens":20,"service_tier":"x","new":{"a":[1]}})",
              R"("cwd":"/p","extra":{"k":1},)", R"("id":"msg_1","model":"claude-opus-4-5","z":0,)"),
         plain},
        {"CRLF", line(kUsage) + "\r\n", plain},
        {"null cost anywhere", line(kUsage, R"("meta":{"costUSD":null},)"), ""},
        {"null model", line(kUsage, "", R"("id":"msg_1","model":null,)"), ""},
        {"null with a blank is not caught", line(kUsage, R"("costUSD": null,)"), plain},
        {"marker with a blank",
         R"({"timestamp":"2026-03-04T10:00:00Z","message":{"usage": )"
         R"({"input_tokens":1,"output_tokens":1}}})",
         ""},
        {"two version groups", line(kUsage, R"("version":"2.1",)"), ""},
        {"version with suffix", line(kUsage, R"("version":"2.1.3-beta",)"), plain},
        {"empty session id", line(kUsage, R"("sessionId":"",)"), ""},
        {"blank session id", line(kUsage, R"("sessionId":" ",)"), plain},
        {"synthetic model", line(kUsage, "", R"("id":"msg_1","model":" <synthetic> ",)"),
         "10/0/0/0/20 - msg_1"},
        {"unknown speed", line(R"({"input_tokens":10,"output_tokens":20,"speed":"turbo"})"), ""},
        {"capital Fast", line(R"({"input_tokens":10,"output_tokens":20,"speed":"Fast"})"), ""},
        {"fast", line(R"({"input_tokens":10,"output_tokens":20,"speed":"fast"})"),
         plain + " fast speed"},
        {"standard", line(R"({"input_tokens":10,"output_tokens":20,"speed":"standard"})"),
         plain + " speed"},
        {"empty cache_creation wins",
         line(R"({"input_tokens":10,"output_tokens":20,"cache_creation":{},)"
              R"("cache_creation_input_tokens":500,"cache_read_input_tokens":7})"),
         "10/0/0/7/20 claude-opus-4-5 msg_1"},
        {"split cache writes",
         line(R"({"input_tokens":10,"output_tokens":20,"cache_creation":)"
              R"({"ephemeral_5m_input_tokens":3,"ephemeral_1h_input_tokens":4.5}})"),
         "10/3/0/0/20 claude-opus-4-5 msg_1"},
        {"flat cache writes",
         line(R"({"input_tokens":10,"output_tokens":20,"cache_creation_input_tokens":500})"),
         "10/500/0/0/20 claude-opus-4-5 msg_1"},
        {"float input", line(R"({"input_tokens":10.0,"output_tokens":20})"), ""},
        {"text output", line(R"({"input_tokens":10,"output_tokens":"20"})"), ""},
        {"missing input with advisors",
         line(R"({"output_tokens":20,"iterations":[{"type":"advisor_message","model":"m",)"
              R"("input_tokens":1,"output_tokens":1}]})"),
         ""},
        {"cost as integer and sidechain", line(kUsage, R"("costUSD":2,"isSidechain":true,)"),
         plain + " side $2.000000"},
        {"cost as text ignored", line(kUsage, R"("costUSD":"2",)"), plain},
        {"advisor records",
         line(R"({"input_tokens":10,"output_tokens":20,"iterations":[)"
              R"({"type":"advisor_message","model":"adv-a","input_tokens":1,"output_tokens":2},)"
              R"({"type":"advisor_message","model":"adv-b","output_tokens":2},)"
              R"({"type":"message","model":"x","input_tokens":1,"output_tokens":1},)"
              R"({"type":"advisor_message","model":"","input_tokens":1,"output_tokens":1},)"
              R"({"type":"advisor_message","model":" adv-c","input_tokens":3,"output_tokens":4,)"
              R"("speed":"fast"}]})",
              R"("costUSD":1.5,)"),
         plain + " $1.500000|1/0/0/0/2 adv-a msg_1:advisor:0|3/0/0/0/4  adv-c "
                 "msg_1:advisor:1 fast speed"},
        {"advisor without message id",
         line(R"({"input_tokens":10,"output_tokens":20,"iterations":[)"
              R"({"type":"advisor_message","model":"a","input_tokens":1,"output_tokens":2}]})",
              "", R"("model":"claude-opus-4-5",)"),
         "10/0/0/0/20 claude-opus-4-5 -|1/0/0/0/2 a -"},
        {"no usage object",
         R"({"timestamp":"2026-03-04T10:00:00Z","message":{"id":"m"},)"
         R"("toolUseResult":{"usage":{"input_tokens":1,"output_tokens":1}}})",
         ""},
        {"bad timestamp",
         R"({"timestamp":"yesterday","message":{"usage":{"input_tokens":1,)"
         R"("output_tokens":1}}})",
         ""},
        {"truncated", line(kUsage).substr(0, line(kUsage).size() - 3), ""},
        {"summary line", R"({"type":"summary","summary":"x","leafUuid":"u"})", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(describe(claude_parse_usage_log(c.text)), c.expected) << c.what;
    }
}

TEST(ClaudeUsageLog, SplitsLinesAndKeepsOrder) {
    const std::string second =
        line(R"({"input_tokens":1,"output_tokens":2})", "", R"("id":"msg_2","model":"m",)");
    const std::string text = "\n" + line(kUsage) + "\r\n   \n{not json\n" + second;
    EXPECT_EQ(describe(claude_parse_usage_log(text)),
              "10/0/0/0/20 claude-opus-4-5 msg_1|1/0/0/0/2 m msg_2");
    const auto events = claude_parse_usage_log(line(kUsage));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].request_id, "req_1");
    EXPECT_EQ(events[0].timestamp.seconds, 1772618400);
}

}  // namespace
}  // namespace tallyfern::providers::claude

namespace tallyfern::providers::claude {
namespace {

// Lines as a parsed document reads them: the last of repeated members wins, members of another
// kind count as missing, and a line that breaks the grammar anywhere (nesting past 128, a number
// too large for a double, a lone surrogate, trailing text) gives nothing.
TEST(ClaudeUsageLog, RepeatedMembersKindsAndGrammar) {
    const std::string plain = "10/0/0/0/20 claude-opus-4-5 msg_1";
    const std::string timestamp = R"({"timestamp":"2026-03-04T10:00:00Z",)";
    const std::string usage11 = R"("message":{"usage":{"input_tokens":1,"output_tokens":1}})";
    const std::pair<std::string, std::string> cases[] = {
        {line(R"({"input_tokens":10,"output_tokens":20,"cache_creation":)"
              R"({"ephemeral_5m_input_tokens":3,"ephemeral_1h_input_tokens":4},)"
              R"("cache_read_input_tokens":7,"speed":"fast","iterations":[{"type":)"
              R"("advisor_message","model":"adv","input_tokens":1,"output_tokens":2,)"
              R"("cache_creation":{"ephemeral_1h_input_tokens":9}},7,null,{"type":)"
              R"("advisor_message","model":"b","input_tokens":1,"output_tokens":1,)"
              R"("speed":"standard","cache_creation_input_tokens":4}]})",
              R"("costUSD":1.25e-3,"isSidechain":true,)"),
         "10/3/4/7/20 claude-opus-4-5 msg_1 fast speed side $0.001250|1/0/9/0/2 adv "
         "msg_1:advisor:0 side|1/4/0/0/1 b msg_1:advisor:1 speed side"},
        {line(kUsage, R"("costUSD":-7,"timestamp":"2026-03-05T01:02:03+02:00",)"),
         plain + " $-7.000000"},
        {line(kUsage, R"("costUSD":18446744073709551615,"isSidechain":1,)"),
         plain + " $18446744073709551616.000000"},
        {line(kUsage, R"("message":"x",)"), plain},
        {line(R"({"input_tokens":18446744073709551616,"output_tokens":-0})"), ""},
        {line(R"({"input_tokens":1,"output_tokens":2,"input_tokens":"3"})"), ""},
        {line(R"({"input_tokens":1,"output_tokens":2,"cache_creation":null,)"
              R"("cache_creation_input_tokens":5,"iterations":{"a":1}})"),
         "1/0/0/0/2 claude-opus-4-5 msg_1"},
        {line(kUsage, "", R"("id":"m\u0031\ud83d\ude00","model":"\u0020claude\t",)"),
         "10/0/0/0/20 claude m1\xF0\x9F\x98\x80"},
        {line(kUsage, R"("big":1)" + std::string(400, '0') + ",", ""), ""},
        {line(kUsage, R"("big":1)" + std::string(400, '0') + "e-300,", ""), "10/0/0/0/20 - -"},
        {line(kUsage, R"("deep":)" + std::string(130, '[') + std::string(130, ']') + ",", ""), ""},
        {line(kUsage, R"("deep":)" + std::string(120, '[') + std::string(120, ']') + ",", ""),
         "10/0/0/0/20 - -"},
        {line(kUsage, R"("s":"\ud800",)", ""), ""},
        {timestamp + usage11 +
             R"(,"message":{"id":"m2","usage":{"input_tokens":4,"output_tokens":5}}})",
         "4/0/0/0/5 - m2"},
        {"  " + timestamp + usage11 + "}  ", "1/0/0/0/1 - -"},
        {timestamp + usage11 + "} x", ""},
        {"[" + timestamp + usage11 + "}]", ""},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(describe(claude_parse_usage_log(text)), expected) << text;
    }
}

}  // namespace
}  // namespace tallyfern::providers::claude
