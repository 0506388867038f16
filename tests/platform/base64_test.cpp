#include "platform/base64.hpp"

#include <gtest/gtest.h>

namespace tallyfern::platform {
namespace {

TEST(Base64, BothFormsAcceptExactlyTheirOwnText) {
    struct Case {
        const char* text;
        Base64Form form;
        const char* expected;  // nullptr: refused
    };
    constexpr auto P = Base64Form::Padded;
    constexpr auto U = Base64Form::UrlUnpadded;
    const Case cases[] = {
        {"", P, ""},
        {"YWJj", P, "abc"},
        {"YWI=", P, "ab"},
        {"YQ==", P, "a"},
        {"+/+/", P, "\xfb\xff\xbf"},
        {"YQ", P, nullptr},        // padding missing
        {"YQ=", P, nullptr},       // half the padding
        {"Y===", P, nullptr},      // three "="
        {"YQ=A", P, nullptr},      // "=" inside
        {"YR==", P, nullptr},      // stray bits
        {"YWI+YWI=", P, "ab>ab"},  // padding only in the last group
        {"YQ==YQ==", P, nullptr},
        {"-_-_", P, nullptr},  // the other alphabet
        {"YWJ j", P, nullptr},
        {"", U, ""},
        {"YWJj", U, "abc"},
        {"YWI", U, "ab"},
        {"YQ", U, "a"},
        {"-_-_", U, "\xfb\xff\xbf"},
        {"YWI=", U, nullptr},  // padded
        {"Y", U, nullptr},     // impossible length
        {"YR", U, nullptr},    // stray bits
        {"+/+/", U, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto decoded = decode_base64(c.text, c.form);
        if (c.expected == nullptr) {
            EXPECT_FALSE(decoded);
        } else {
            ASSERT_TRUE(decoded);
            EXPECT_EQ(*decoded, c.expected);
        }
    }
}

}  // namespace
}  // namespace tallyfern::platform
