#include <gtest/gtest.h>

#include <string>

#include "usage/text.hpp"

namespace tallyfern::usage {
namespace {

TEST(Utf8, ValidatesAcrossVectorBlocks) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    const Case sequences[] = {
        {"\xC3\xA9", true},
        {"\xE2\x82\xAC", true},
        {"\xF0\x9F\x98\x80", true},
        {"\xF4\x8F\xBF\xBF", true},
        {"\xC0\xAF", false},
        {"\xE0\x80\xAF", false},
        {"\xED\xA0\x80", false},
        {"\xF4\x90\x80\x80", false},
        {"\xF5\x80\x80\x80", false},
        {"\xFF", false},
        {"\x80", false},
        {"\xC3", false},
        {"\xE2\x82", false},
    };
    // Each sequence at every offset around the 16- and 32-byte block edges, and at the end.
    for (const auto& c : sequences) {
        for (std::size_t offset = 0; offset < 70; ++offset) {
            std::string text(offset, 'a');
            text += c.bytes;
            text += std::string(40, 'b');
            EXPECT_EQ(is_valid_utf8(text), c.valid) << offset;
            EXPECT_EQ(is_valid_utf8(std::string(offset, 'a') + c.bytes), c.valid) << offset;
        }
    }
    EXPECT_TRUE(is_valid_utf8(""));
}

TEST(Lines, CutAfterLineFeedsWithoutTheirCarriageReturn) {
    std::vector<std::string> lines;
    for_each_line("a\r\n\nb\r\r\nc\rd", [&](std::string_view l) { lines.emplace_back(l); });
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "", "b\r", "c\rd"}));
    lines.clear();
    for_each_line("x\n", [&](std::string_view l) { lines.emplace_back(l); });
    EXPECT_EQ(lines, (std::vector<std::string>{"x"}));
}

}  // namespace
}  // namespace tallyfern::usage
