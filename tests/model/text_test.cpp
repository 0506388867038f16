#include "model/text.hpp"

#include <gtest/gtest.h>

namespace tallyfern {
namespace {

TEST(UnicodeText, TrimsWhiteSpaceCodePointsOnly) {
    EXPECT_EQ(trim_unicode(" \t\n a b \r\n"), "a b");
    // U+00A0, U+2003 and U+3000 are white space; U+200B (zero-width space) is not.
    EXPECT_EQ(trim_unicode("\xc2\xa0\xe2\x80\x83x\xe3\x80\x80"), "x");
    EXPECT_EQ(trim_unicode("\xe2\x80\x8bx"), "\xe2\x80\x8bx");
    EXPECT_EQ(trim_unicode("\xff "), "\xff");  // an invalid byte is kept
    EXPECT_TRUE(is_blank(" \xc2\x85 "));
    EXPECT_FALSE(is_blank("."));
}

TEST(UnicodeText, CutsAtScalars) {
    EXPECT_EQ(first_scalars("h\xc3\xa9llo", 2), "h\xc3\xa9");
    EXPECT_EQ(first_scalars("\xf0\x9f\x98\x80\xf0\x9f\x98\x80", 1), "\xf0\x9f\x98\x80");
    EXPECT_EQ(first_scalars("ab", 5), "ab");
    EXPECT_EQ(scalar_count("h\xc3\xa9\xf0\x9f\x98\x80"), 3u);
}

}  // namespace
}  // namespace tallyfern
