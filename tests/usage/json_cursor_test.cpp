#include "usage/json_cursor.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tallyfern::usage {
namespace {

// Skipping a string checks it as decoding does: the same verdict, end position and error, for
// escapes and faults at every offset around the 16-byte first look and the 64-byte blocks that
// skipping scans at a time.
TEST(JsonCursorSkip, StringsAgreeWithTheDecoder) {
    const std::vector<std::string> pieces{"\\n",
                                          "\\\"",
                                          "\\\\",
                                          "\\/",
                                          "\\t\\r\\b\\f",
                                          "\\u00e9",
                                          "\\ud83d\\ude00",
                                          "\\ud83d",
                                          "\\x",
                                          "\\",
                                          "\x01",
                                          "\"",
                                          "caf\xC3\xA9",
                                          "\\\\\"",
                                          "\\u12",
                                          "\\uDC00",
                                          "\\\\\\\\\\\"",
                                          "\\\\\\\\\\\\\"",
                                          "\\\\\\n\x1F",
                                          "\\/\\u00"};
    int checked = 0;
    for (const std::string& piece : pieces) {
        for (std::size_t before = 0; before < 140; ++before) {
            // Open, closed, and closed with a long tail (so that even a short string has the
            // 16 bytes after its opening quote that a first look takes in).
            for (const int ending : {0, 1, 2}) {
                std::string text = "\"" + std::string(before, 'a') + piece;
                if (ending > 0) {
                    text += std::string(before % 7, 'b') + "\",1";
                }
                if (ending > 1) {
                    text += std::string(20, ' ');
                }
                JsonCursor skipped(text);
                const bool skip_ok = skipped.skip_value();
                JsonCursor decoded(text);
                std::string_view value;
                const bool decode_ok = decoded.read_string_view(value);
                ASSERT_EQ(skip_ok, decode_ok) << text;
                EXPECT_EQ(skipped.position(), decoded.position()) << text;
                EXPECT_EQ(skipped.error(), decoded.error()) << text;
                ++checked;
            }
        }
    }
    EXPECT_EQ(checked, 20 * 140 * 3);
}

// Keys in the compact form (no white space, a short key without escapes) are read without the
// general path; the same objects spaced out take that path and must give the same keys, verdict
// and error.
TEST(JsonCursorKeys, CompactKeysReadAsSpacedOnesDo) {
    const std::vector<std::string> objects{
        R"({"a":1,"bb":"x","c\"d":2,"0123456789abcd":3,"0123456789abcde":4,"0123456789abcdef":5,)"
        R"("k":{"n":[1,2]},"":null,"e\u00e9":true,"long key past sixteen bytes":"v"})",
        R"({"a":1,})",
        R"({"a" :1,"b":2})",
        R"({"a"1})",
        R"({"a":1"b":2})",
        R"({"a":"x";"b":2})",
        "{\"a\x01\":1,\"padding for the first look\":0}",
        R"({"x":1})",
        R"({"first key of sixteen":1,"y":"a string value long enough to be skipped in full"})",
        R"({"a":"unterminated)",
        R"({"a":1,"b")",
        R"({"a":1,"b":)",
    };
    struct Read {
        std::vector<std::string> keys;
        bool ok = false;
        std::string error;
    };
    const auto read = [](const std::string& text) {
        Read out;
        JsonCursor c(text);
        out.ok = for_each_member(c, "a map", [&](std::string_view key) {
            out.keys.emplace_back(key);
            return c.skip_value();
        });
        // The message without its place, which the spaces move.
        out.error = c.error().substr(0, c.error().find(" at line "));
        return out;
    };
    for (const std::string& object : objects) {
        // As they are, and followed by enough white space for the inline look at every key.
        for (const std::string& text : {object, object + std::string(20, ' ')}) {
            std::string spaced;
            for (const char ch : text) {
                spaced += ch;
                if (ch == '{' || ch == ',') {
                    spaced += ' ';
                }
            }
            const Read compact = read(text);
            const Read general = read(spaced);
            EXPECT_EQ(compact.keys, general.keys) << text;
            EXPECT_EQ(compact.ok, general.ok) << text;
            EXPECT_EQ(compact.error, general.error) << text;
        }
    }
    // A key after anything but a comma is refused, however compact.
    const Read no_comma = read(R"({"a":"x";"b":2})" + std::string(20, ' '));
    EXPECT_FALSE(no_comma.ok);
    EXPECT_EQ(no_comma.error, "expected `,` or `}`");
    EXPECT_EQ(read(objects[0]).keys,
              (std::vector<std::string>{"a", "bb", "c\"d", "0123456789abcd", "0123456789abcde",
                                        "0123456789abcdef", "k", "", "e\xC3\xA9",
                                        "long key past sixteen bytes"}));
}

// Reading a number and skipping one agree on the grammar, the fault and where it stands, and
// the free measure finds the same extent.
TEST(JsonCursorNumbers, ReadSkipAndMeasureAgree) {
    struct Case {
        std::string text;
        std::string error;  // empty when the number reads
        std::size_t length;
    };
    const std::vector<Case> cases{
        {"0", "", 1},
        {"-12.5e+3", "", 8},
        {"2E5,", "", 3},
        {"-", "EOF while parsing a value at line 1 column 1", 0},
        {"-x", "invalid number at line 1 column 2", 0},
        {"1.", "invalid number at line 1 column 2", 0},
        {"1.x", "invalid number at line 1 column 3", 0},
        {"1e+", "invalid number at line 1 column 3", 0},
        {"7e", "invalid number at line 1 column 2", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        JsonCursor read(c.text);
        double value = 0;
        EXPECT_EQ(read.read_f64(value), c.error.empty());
        EXPECT_EQ(read.error(), c.error);
        JsonCursor skip(c.text);
        EXPECT_EQ(skip.skip_value(), c.error.empty());
        EXPECT_EQ(skip.error(), c.error);
        bool integral = false;
        EXPECT_EQ(json_number_length(c.text, integral), c.length);
    }
}

}  // namespace
}  // namespace tallyfern::usage
