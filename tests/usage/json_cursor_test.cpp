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
