#include <gtest/gtest.h>

#include "usage/log_timestamp.hpp"

namespace tallyfern::usage {
namespace {

// 2024-05-01T10:20:30Z
constexpr std::int64_t kBase = 1714558830;

struct LenientCase {
    const char* input;
    std::optional<Timestamp> expected;
};

TEST(ParseLogTimestamp, WorkedExamples) {
    const LenientCase cases[] = {
        {"2024-05-01T10:20:30Z", Timestamp{kBase, 0}},
        {"2024-05-01 10:20:30", Timestamp{kBase, 0}},
        {"2024-05-01 10:20:30 UTC", Timestamp{kBase, 0}},
        {"2024-05-01T10:20:30.5Z", Timestamp{kBase, 500'000'000}},
        {"2024-05-01T10:20:30.123456789Z", Timestamp{kBase, 123'000'000}},
        {"2024-05-01T10:20:30.123456", Timestamp{kBase, 123'000'000}},
        {"2024-05-01T10:20:30.1234+02:00", Timestamp{kBase - 7200, 123'000'000}},
        {"2024-05-01T10:20:30-05:00", Timestamp{kBase + 5 * 3600, 0}},
        {"2024-05-01", std::nullopt},
        {"2024-05-01T10:20", std::nullopt},
        {"2024-05-01T10:20:30+0200", std::nullopt},
        {"2024-05-01T10:20:30z", std::nullopt},
        {"2024-05-01T10:20:30.12ab", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_log_timestamp(c.input), c.expected) << c.input;
    }
}

TEST(ParseLogTimestamp, EdgeCases) {
    const LenientCase cases[] = {
        {"", std::nullopt},
        {"   \t ", std::nullopt},
        // Unicode white space around the text is trimmed.
        {"\xE3\x80\x80 2024-05-01T10:20:30Z\xC2\xA0", Timestamp{kBase, 0}},
        // " UTC" only in capitals.
        {"2024-05-01 10:20:30 utc", std::nullopt},
        // Lower-case "t" separator is accepted; lower-case "z" zone is not.
        {"2024-05-01t10:20:30Z", Timestamp{kBase, 0}},
        {"2024-05-01T10:20:30", Timestamp{kBase, 0}},
        // Fractions are cut, not rounded.
        {"2024-05-01T10:20:30.9999Z", Timestamp{kBase, 999'000'000}},
        {"2024-05-01T10:20:30.12+00:00", Timestamp{kBase, 120'000'000}},
        // A Unicode minus is no zone to step 6, so "Z" is appended and nothing parses.
        {"2024-05-01T10:20:30\xE2\x88\x92"
         "01:00",
         std::nullopt},
        {"1714558830", std::nullopt},
        {"2024-02-30T10:20:30Z", std::nullopt},
        {"2024-05-01T24:00:00Z", std::nullopt},
        {"2024-05-01T10:20:30.Z", std::nullopt},
        {"2024-05-01T10:20:30Z trailing", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_log_timestamp(c.input), c.expected) << c.input;
    }
}

TEST(Rfc3339, StrictReaderKeepsNanosecondsAndOffsets) {
    EXPECT_EQ(parse_log_rfc3339("2024-05-01T10:20:30.123456789Z"), (Timestamp{kBase, 123456789}));
    EXPECT_EQ(parse_log_rfc3339("2024-05-01T12:20:30+02:00"), (Timestamp{kBase, 0}));
    EXPECT_EQ(parse_log_rfc3339("1969-12-31T23:59:59.5Z"), (Timestamp{-1, 500'000'000}));
    EXPECT_EQ(parse_log_rfc3339("2024-05-01T09:20:30\xE2\x88\x92"
                                "01:00"),
              (Timestamp{kBase, 0}));
    EXPECT_FALSE(parse_log_rfc3339("2024-05-01T10:20:30"));
    EXPECT_FALSE(parse_log_rfc3339("2024-05-01T10:20:30+02"));
}

TEST(Rfc3339, WriterUsesTheFewestFractionDigits) {
    EXPECT_EQ(format_rfc3339_utc({kBase, 0}), "2024-05-01T10:20:30Z");
    EXPECT_EQ(format_rfc3339_utc({kBase, 500'000'000}), "2024-05-01T10:20:30.500Z");
    EXPECT_EQ(format_rfc3339_utc({kBase, 120'000'000}), "2024-05-01T10:20:30.120Z");
    EXPECT_EQ(format_rfc3339_utc({kBase, 123'456'000}), "2024-05-01T10:20:30.123456Z");
    EXPECT_EQ(format_rfc3339_utc({kBase, 123'456'789}), "2024-05-01T10:20:30.123456789Z");
    EXPECT_EQ(format_rfc3339_utc({-1, 0}), "1969-12-31T23:59:59Z");
}

}  // namespace
}  // namespace tallyfern::usage
