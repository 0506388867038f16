#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "model/utf8.hpp"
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
    // Each sequence at every offset around the 16- and 32-byte block edges and the edges of
    // 256-byte groups, and at the end; after ASCII only, and after a sequence that makes the
    // first group's blocks be checked one by one.
    for (const auto& c : sequences) {
        for (std::size_t offset = 0; offset < 600; ++offset) {
            for (const std::string_view lead : {"", "\xC3\xA9"}) {
                std::string text(lead);
                text.append(offset, 'a');
                text += c.bytes;
                EXPECT_EQ(is_valid_utf8(text), c.valid) << offset << ' ' << lead.size();
                text += std::string(40, 'b');
                EXPECT_EQ(is_valid_utf8(text), c.valid) << offset << ' ' << lead.size();
                text += std::string(300, 'c');
                EXPECT_EQ(is_valid_utf8(text), c.valid) << offset << ' ' << lead.size();
            }
        }
    }
    EXPECT_TRUE(is_valid_utf8(""));
}

// Random texts made of the bytes that matter (ASCII, continuations, every kind of lead and the
// bytes that are never UTF-8), checked against a walk one sequence at a time.
TEST(Utf8, AgreesWithTheSequenceWalk) {
    const auto walk = [](const std::string& text) {
        const auto* p = reinterpret_cast<const unsigned char*>(text.data());
        const auto* end = p + text.size();
        while (p < end) {
            const std::size_t n = utf8::sequence_length(p, end);
            if (n == 0) {
                return false;
            }
            p += n;
        }
        return true;
    };
    const unsigned char bytes[] = {'a',  '\n', 0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                   0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF,
                                   0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xF7, 0xF8, 0xFE, 0xFF};
    const std::string valid[] = {"\xC3\xA9",     "\xE2\x82\xAC",     "\xF0\x9F\x98\x80",
                                 "\xED\x9F\xBF", "\xF4\x8F\xBF\xBF", "\xE0\xA0\x80"};
    // Sequences one step past a limit: surrogates, overlong forms, past U+10FFFF, cut short.
    const std::string near_misses[] = {"\xED\xA0\x80",     "\xED\xBF\xBF",     "\xE0\x9F\xBF",
                                       "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xC1\xBF",
                                       "\xE2\x82",         "\xF0\x9F\x98"};
    std::uint64_t state = 7;
    const auto next = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return state >> 33;
    };
    int checked_valid = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text(next() % 40, 'a');
        // Now and then a text of several 256-byte groups.
        const bool long_text = round % 4 == 0;
        const std::size_t length = 1 + next() % (long_text ? 900 : 100);
        // Texts of whole sequences, with a stray byte now and then, or with many.
        const std::uint64_t stray_in = round % 3 == 0 ? 2 : long_text ? 500 : 24;
        while (text.size() < length) {
            if (next() % stray_in == 0) {
                if (next() % 2 == 0) {
                    text.push_back(static_cast<char>(bytes[next() % sizeof(bytes)]));
                } else {
                    text += near_misses[next() % std::size(near_misses)];
                }
            } else {
                text += valid[next() % std::size(valid)];
            }
        }
        const bool expected = walk(text);
        checked_valid += expected ? 1 : 0;
        ASSERT_EQ(is_valid_utf8(text), expected) << ::testing::PrintToString(text);
    }
    EXPECT_GT(checked_valid, 1000);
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
