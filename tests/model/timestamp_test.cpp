#include "model/timestamp.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tallyfern {
namespace {

TEST(Timestamp, MillisecondsBeforeTheEpochFloorToTheEarlierSecond) {
    const Timestamp t = Timestamp::from_unix_millis(-1);
    EXPECT_EQ(t.seconds, -1);
    EXPECT_EQ(t.nanos, 999'000'000u);
    EXPECT_EQ(t.unix_millis(), -1 * 1000 + 999);
}

// 2025-01-31T08:15:30Z
constexpr std::int64_t base = 1738311330;

TEST(Timestamp, ParsesRfc3339WithAnyOffsetIntoUtc) {
    struct Case {
        const char* text;
        std::int64_t seconds;
        std::uint32_t nanos;
    };
    const Case cases[] = {
        {"2025-01-31T08:15:30Z", base, 0},
        {"2025-01-31t08:15:30z", base, 0},
        {"2025-01-31 08:15:30Z", base, 0},
        {"2025-01-31T10:15:30+02:00", base, 0},
        {"2025-01-31T10:15:30+0200", base, 0},
        {"2025-01-31T02:45:30-05:30", base, 0},
        {"2025-01-31T02:45:30\xe2\x88\x92"
         "05:30",
         base, 0},
        {"2025-01-31T08:15:30-00:00", base, 0},
        {"2025-02-01T08:14:30+23:59", base, 0},
        {"2025-01-31T08:15:30.5Z", base, 500'000'000},
        {"2025-01-31T08:15:30.250Z", base, 250'000'000},
        {"2025-01-31T08:15:30.000001Z", base, 1'000},
        {"2025-01-31T08:15:30.123456789Z", base, 123'456'789},
        {"2025-01-31T08:15:30.1234567899Z", base, 123'456'789},  // past nine digits: ignored
        {"1969-12-31T23:59:59.999Z", -1, 999'000'000},
        {"2024-02-29T00:00:00Z", 1709164800, 0},
        {"2016-12-31T23:59:60Z", 1483228800, 0},  // a leap second folds into the next minute
    };
    for (const auto& c : cases) {
        const auto t = parse_rfc3339(c.text);
        ASSERT_TRUE(t) << c.text << ": " << t.error();
        EXPECT_EQ(t->seconds, c.seconds) << c.text;
        EXPECT_EQ(t->nanos, c.nanos) << c.text;
    }
}

TEST(Timestamp, RejectsWithTheParsersMessage) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"", "premature end of input"},
        {"2025-01-31", "premature end of input"},
        {"2025-01-31T08:15:30", "premature end of input"},
        {"2025-01-31T08:15:30.", "premature end of input"},
        {"2025-01-31T08:15:30+02", "premature end of input"},
        {"2025-01-31X08:15:30Z", "input contains invalid characters"},
        {"2025-01-31T08:15:30", "premature end of input"},
        {"2025-1-31T08:15:30Z", "input contains invalid characters"},
        {"2025-01-31T08:15:30.xZ", "input contains invalid characters"},
        {"2025-01-31T08:15:30 UTC", "input contains invalid characters"},
        {" 2025-01-31T08:15:30Z", "input contains invalid characters"},
        {"2025-01-31T08:15:30Z ", "trailing input"},
        {"2025-13-01T00:00:00Z", "input is out of range"},
        {"2025-02-29T00:00:00Z", "input is out of range"},
        {"2025-01-31T24:00:00Z", "input is out of range"},
        {"2025-01-31T08:15:30+24:00", "input is out of range"},
    };
    for (const auto& c : cases) {
        const auto t = parse_rfc3339(c.text);
        ASSERT_FALSE(t) << c.text;
        EXPECT_EQ(t.error(), c.message) << c.text;
    }
}

TEST(Timestamp, WritesTheShortestExactFraction) {
    struct Case {
        std::uint32_t nanos;
        const char* z;
        const char* millis;
    };
    const Case cases[] = {
        {0, "2025-01-31T08:15:30Z", "2025-01-31T08:15:30.000Z"},
        {250'000'000, "2025-01-31T08:15:30.250Z", "2025-01-31T08:15:30.250Z"},
        {1'000, "2025-01-31T08:15:30.000001Z", "2025-01-31T08:15:30.000Z"},
        {120'000, "2025-01-31T08:15:30.000120Z", "2025-01-31T08:15:30.000Z"},
        {1, "2025-01-31T08:15:30.000000001Z", "2025-01-31T08:15:30.000Z"},
        {999'999'999, "2025-01-31T08:15:30.999999999Z", "2025-01-31T08:15:30.999Z"},
    };
    for (const auto& c : cases) {
        const Timestamp t{base, c.nanos};
        EXPECT_EQ(format_rfc3339(t), c.z);
        EXPECT_EQ(format_rfc3339_millis(t), c.millis);
        const auto back = parse_rfc3339(format_rfc3339(t));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, t);
    }
    EXPECT_EQ(format_rfc3339_zero_offset(Timestamp{base, 0}), "2025-01-31T08:15:30+00:00");
    EXPECT_EQ(format_rfc3339_zero_offset(Timestamp{base, 5'000'000}),
              "2025-01-31T08:15:30.005+00:00");
    EXPECT_EQ(format_rfc3339(Timestamp{-1, 0}), "1969-12-31T23:59:59Z");
    EXPECT_EQ(format_rfc3339(Timestamp{0, 0}), "1970-01-01T00:00:00Z");
}

TEST(Timestamp, WritesYearsBeyondFourDigitsWithASign) {
    EXPECT_EQ(format_rfc3339(Timestamp{days_from_civil(-1, 1, 1) * 86400, 0}),
              "-0001-01-01T00:00:00Z");
    EXPECT_EQ(format_rfc3339(Timestamp{days_from_civil(10000, 1, 1) * 86400, 5'000'000}),
              "+10000-01-01T00:00:00.005Z");
    // The longest texts fit the room the buffer writer asks for.
    for (const std::int64_t s :
         {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
        const std::string text = format_rfc3339_zero_offset(Timestamp{s, 999'999'999});
        EXPECT_LE(text.size(), kRfc3339MaxSize) << text;
        char written[kRfc3339MaxSize];
        EXPECT_EQ(std::string(written, write_rfc3339(written, Timestamp{s, 999'999'999})),
                  format_rfc3339(Timestamp{s, 999'999'999}));
    }
}

TEST(Timestamp, EveryNanosecondSurvivesTheRoundTrip) {
    for (std::int64_t s :
         {std::int64_t{-62135596800}, std::int64_t{0}, base, std::int64_t{253402300799}}) {
        for (std::uint32_t n : {0u, 1u, 10u, 999u, 1'000u, 1'001u, 999'999'999u}) {
            const Timestamp t{s, n};
            const auto back = parse_rfc3339(format_rfc3339(t));
            ASSERT_TRUE(back) << format_rfc3339(t);
            EXPECT_EQ(*back, t) << format_rfc3339(t);
        }
    }
}

}  // namespace
}  // namespace tallyfern
