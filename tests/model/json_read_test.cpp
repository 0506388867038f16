#include "model/json_read.hpp"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "model/json_write.hpp"

namespace tallyfern {
namespace {

enum class One : std::uint8_t { Only };
enum class Two : std::uint8_t { Left, Right };
enum class Three : std::uint8_t { Red, Green, Blue };

struct Inner {
    std::string name;
    std::optional<double> amount;
};

struct Sample {
    std::string text;
    bool flag = false;
    double real = 0;
    std::uint32_t small = 0;
    std::uint64_t big = 0;
    std::int64_t signed_number = 0;
    std::optional<Timestamp> at;
    Three colour = Three::Red;
    std::optional<One> one;
    std::optional<Two> two;
    std::vector<Inner> list;
    std::map<std::string, std::uint64_t> counts;
    std::optional<std::uint8_t> tiny;
    std::string renamed;
};

}  // namespace

template <>
struct json::EnumSpellings<One> {
    static constexpr std::array<std::string_view, 1> spellings{"only"};
};
template <>
struct json::EnumSpellings<Two> {
    static constexpr std::array<std::string_view, 2> spellings{"left", "right"};
};
template <>
struct json::EnumSpellings<Three> {
    static constexpr std::array<std::string_view, 3> spellings{"red", "green", "blue"};
};
template <>
struct json::RecordTraits<Inner> {
    static constexpr std::string_view name = "Inner";
    static constexpr auto fields = std::tuple{
        required("name", &Inner::name),
        defaulted("amount", &Inner::amount).omit_if_absent(),
    };
};
template <>
struct json::RecordTraits<Sample> {
    static constexpr std::string_view name = "Sample";
    static constexpr auto fields = std::tuple{
        required("text", &Sample::text),  defaulted("flag", &Sample::flag),
        defaulted("real", &Sample::real), defaulted("small", &Sample::small),
        defaulted("big", &Sample::big),   defaulted("signed", &Sample::signed_number),
        defaulted("at", &Sample::at),     defaulted("colour", &Sample::colour),
        defaulted("one", &Sample::one),   defaulted("two", &Sample::two),
        defaulted("list", &Sample::list), defaulted("counts", &Sample::counts),
        defaulted("tiny", &Sample::tiny), defaulted("renamed", &Sample::renamed).or_key("oldName"),
    };
};

namespace {

std::string failure(std::string_view text) {
    auto r = json::read_text<Sample>(text);
    return r ? std::string("(read)") : r.error().message;
}

TEST(JsonRead, FailureTexts) {
    struct Case {
        const char* json;
        const char* message;
    };
    const Case cases[] = {
        // wrong kinds: what was found, then what was expected
        {R"({"text":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
        {R"({"text":null})", "invalid type: null, expected a string at line 1 column 12"},
        {R"({"text":"a","flag":"yes"})",
         "invalid type: string \"yes\", expected a boolean at line 1 column 24"},
        {R"({"text":"a","real":"1"})",
         "invalid type: string \"1\", expected f64 at line 1 column 22"},
        {R"({"text":"a","small":1.5})",
         "invalid type: floating point `1.5`, expected u32 at line 1 column 23"},
        {R"({"text":"a","small":3.0})",
         "invalid type: floating point `3.0`, expected u32 at line 1 column 23"},
        {R"({"text":"a","small":3e0})",
         "invalid type: floating point `3.0`, expected u32 at line 1 column 23"},
        {R"({"text":"a","small":-1})",
         "invalid value: integer `-1`, expected u32 at line 1 column 22"},
        {R"({"text":"a","small":4294967296})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 30"},
        {R"({"text":"a","big":18446744073709551616})",
         "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 38"},
        {R"({"text":"a","signed":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 40"},
        {R"({"text":"a","tiny":256})",
         "invalid value: integer `256`, expected u8 at line 1 column 22"},
        {R"({"text":"a","list":{}})", "invalid type: map, expected a sequence at line 1 column 19"},
        {R"({"text":"a","list":[1]})",
         "invalid type: integer `1`, expected struct Inner at line 1 column 21"},
        {R"({"text":"a","counts":[]})",
         "invalid type: sequence, expected a map at line 1 column 21"},
        {R"({"text":"a","at":7})",
         "invalid type: integer `7`, expected an RFC 3339 formatted date and time string at line "
         "1 column 18"},
        {R"({"text":"a","at":"2024-01-01"})", "premature end of input at line 1 column 29"},
        {R"({"text":"a","at":"2024-01-01T00:00:00Q"})",
         "input contains invalid characters at line 1 column 39"},
        {"[1]", "invalid type: sequence, expected struct Sample at line 1 column 0"},
        {"\"x\"", "invalid type: string \"x\", expected struct Sample at line 1 column 3"},
        // repeated, missing
        {R"({"text":"a","flag":true,"flag":true})", "duplicate field `flag` at line 1 column 30"},
        {R"({"renamed":"a","oldName":"b","text":"c"})",
         "duplicate field `renamed` at line 1 column 24"},
        {R"({"flag":true})", "missing field `text` at line 1 column 13"},
        // enumerations: one, two and three or more spellings, and non-strings
        {R"({"text":"a","one":"x"})", "unknown variant `x`, expected `only` at line 1 column 21"},
        {R"({"text":"a","two":"Left"})",
         "unknown variant `Left`, expected `left` or `right` at line 1 column 24"},
        {R"({"text":"a","colour":"RED"})",
         "unknown variant `RED`, expected one of `red`, `green`, `blue` at line 1 column 26"},
        {R"({"text":"a","colour":1})", "expected value at line 1 column 22"},
        {R"({"text":"a","colour":null})", "expected value at line 1 column 22"},
        // document level
        {R"({"text":"a"} x)", "trailing characters at line 1 column 14"},
        {R"({"text":"a"})"
         "\n\n  }",
         "trailing characters at line 3 column 3"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {R"({"text":"a",)", "EOF while parsing a value at line 1 column 12"},
        {R"({"text":"a","zzz":[1,}]})", "expected value at line 1 column 22"},
        {R"({"text":"a" "flag":true})", "expected `,` or `}` at line 1 column 13"},
        {R"({"text":"a","flag":tru})", "expected ident at line 1 column 23"},
        {R"({"text":"a","real":01})", "invalid number at line 1 column 21"},
        {R"({"text":"a","real":1e400})", "number out of range at line 1 column 24"},
        {"{\"text\":\"a\nb\"}",
         "control character (\\u0000-\\u001F) found while parsing a string "
         "at line 2 column 0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure(c.json), c.message) << c.json;
    }
}

TEST(JsonRead, FirstFailureInDocumentOrderWins) {
    // A type error before a syntax error is reported, as a streaming reader would.
    EXPECT_EQ(failure(R"({"flag":1, "text": )"),
              "invalid type: integer `1`, expected a boolean at line 1 column 9");
    // A wrong container is noticed before its broken contents.
    EXPECT_EQ(failure(R"({"text":[1,,]})"),
              "invalid type: sequence, expected a string at line 1 column 8");
    // A broken unknown member still fails the read.
    EXPECT_EQ(failure(R"({"text":"a","other":[1 2]})"), "expected `,` or `]` at line 1 column 24");
    // The missing field is noticed only at the end of a complete object.
    EXPECT_EQ(failure(R"({"flag":true)"), "EOF while parsing an object at line 1 column 12");
    // Trailing characters come after every record failure.
    EXPECT_EQ(failure(R"({"flag":true} x)"), "missing field `text` at line 1 column 13");
}

TEST(JsonRead, AcceptedFormsAndDefaults) {
    auto r = json::read_text<Sample>(
        R"({"text":"a\u00e9\ud83d\ude00","extra":{"deep":[1,{"x":null}]},"real":3,"small":4294967295,)"
        R"("big":18446744073709551615,"signed":-9223372036854775808,"at":null,"one":"only",)"
        R"("list":[{"name":"n","amount":null},{"name":"m","amount":-0.5}],"counts":{"a":1,"a":2},)"
        R"("oldName":"via second key","tiny":255})");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->text, "a\xc3\xa9\xf0\x9f\x98\x80");
    EXPECT_FALSE(r->flag);
    EXPECT_EQ(r->real, 3.0);
    EXPECT_EQ(r->small, 4294967295u);
    EXPECT_EQ(r->big, 18446744073709551615ull);
    EXPECT_EQ(r->signed_number, std::numeric_limits<std::int64_t>::min());
    EXPECT_FALSE(r->at);
    EXPECT_EQ(r->colour, Three::Red);
    EXPECT_EQ(r->one, One::Only);
    ASSERT_EQ(r->list.size(), 2u);
    EXPECT_FALSE(r->list[0].amount);
    EXPECT_EQ(r->list[1].amount, -0.5);
    EXPECT_EQ(r->counts.at("a"), 2u);  // a repeated map key keeps its later value
    EXPECT_EQ(r->renamed, "via second key");
    EXPECT_EQ(r->tiny, 255);
}

std::string nest(int depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(JsonRead, NestingLimit) {
    const std::string ok = R"({"text":"a","x":)" + nest(127) + "}";
    EXPECT_TRUE(json::read_text<Sample>(ok));
    const std::string deep = R"({"text":"a","x":)" + nest(128) + "}";
    EXPECT_EQ(failure(deep), "recursion limit exceeded at line 1 column 144");
    EXPECT_FALSE(json::Document::parse(nest(128)).syntax_error());
    EXPECT_TRUE(json::Document::parse(nest(129)).syntax_error());
}

TEST(JsonRead, ParsedValuesHaveTheSameNestingLimit) {
    // A parsed value can come from anywhere (the page channel, another tool's file); deep
    // nesting must fail like the text, not exhaust the stack.
    const auto parsed = [](int depth) {
        return nlohmann::json::parse(R"({"text":"a","x":)" + nest(depth) + "}");
    };
    EXPECT_TRUE(json::read_parsed<Sample>(parsed(127)));
    for (int depth : {128, 30'000}) {
        const auto result = json::read_parsed<Sample>(parsed(depth));
        ASSERT_FALSE(result) << depth;
        EXPECT_EQ(result.error().message, "recursion limit exceeded") << depth;
    }
    EXPECT_FALSE(json::Document::from_parsed(nlohmann::json::parse(nest(128))).syntax_error());
    EXPECT_TRUE(json::Document::from_parsed(nlohmann::json::parse(nest(129))).syntax_error());
}

TEST(JsonRead, PositionsCountLinesAndBytes) {
    const auto doc = json::Document::parse("{\n  \"a\": [true,\n  \"\xc3\xa9\"]\n}");
    ASSERT_FALSE(doc.syntax_error());
    const auto& items = doc.root().members()[0].value.items();
    EXPECT_EQ(doc.position(items[0].end()), (json::Position{2, 12}));
    EXPECT_EQ(doc.position(items[1].end()), (json::Position{3, 6}));  // bytes, not characters
    EXPECT_EQ(doc.position(doc.root().end()), (json::Position{4, 1}));
}

TEST(JsonRead, ParsedValuesHaveNoPositionsNorDuplicatesAndVisitKeysInOrder) {
    nlohmann::json value = {{"text", "a"}, {"small", 1.5}, {"flag", "no"}};
    auto r = json::read_parsed<Sample>(value);
    ASSERT_FALSE(r);
    // "flag" sorts before "small"
    EXPECT_EQ(r.error().message, "invalid type: string \"no\", expected a boolean");
    value = {{"text", "a"}, {"colour", 1}};
    EXPECT_EQ(json::read_parsed<Sample>(value).error().message,
              "invalid type: integer `1`, expected string or map");
    EXPECT_EQ(json::read_parsed<Sample>(nlohmann::json()).error().message,
              "invalid type: null, expected struct Sample");
    value = {{"flag", true}};
    EXPECT_EQ(json::read_parsed<Sample>(value).error().message, "missing field `text`");

    std::string error;
    auto merged = json::Document::parse_merged(R"({"text":"x","text":"y","b":1})", &error);
    ASSERT_TRUE(merged);
    auto m = json::read_document<Sample>(*merged);
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(m->text, "y");
    EXPECT_FALSE(json::Document::parse_merged("{", &error));
    EXPECT_EQ(error, "EOF while parsing an object at line 1 column 1");
}

TEST(JsonWrite, RecordsNumbersAndStrings) {
    Sample s;
    s.text = "q\"\\\n\x01\xff";
    s.real = 0.1 + 0.2;
    s.list = {Inner{"n", std::nullopt}, Inner{"m", 2.0}};
    s.counts = {{"b", 2}, {"a", 1}};
    s.signed_number = -5;
    EXPECT_EQ(json::write_text(s),
              R"({"text":"q\"\\\n\u0001)"
              "\xEF\xBF\xBD"
              R"(","flag":false,"real":0.30000000000000004,"small":0,"big":0,"signed":-5,)"
              R"("at":null,"colour":"red","one":null,"two":null,)"
              R"("list":[{"name":"n"},{"name":"m","amount":2.0}],"counts":{"a":1,"b":2},)"
              R"("tiny":null,"renamed":""})");

    json::Writer pretty(true);
    pretty.begin_object();
    pretty.key("a");
    pretty.begin_array();
    pretty.integer(std::uint64_t{1});
    pretty.end_array();
    pretty.key("b");
    pretty.begin_object();
    pretty.end_object();
    pretty.end_object();
    EXPECT_EQ(pretty.text(), "{\n  \"a\": [\n    1\n  ],\n  \"b\": {}\n}");
}

}  // namespace
}  // namespace tallyfern
