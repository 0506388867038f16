#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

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

// "YYYY-MM-DDT12:34:56Z" with the fields as given, in range or not.
std::string fmt_date(std::int64_t year, unsigned month, unsigned day) {
    char text[32];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT12:34:56Z", static_cast<long long>(year),
                  month, day);
    return text;
}

// The reader of the written form gives what the general reader gives, or nothing; the lenient
// reader reads such a text as the general one does, cut to milliseconds.
void expect_agrees(const std::string& text) {
    const auto fast = parse_written_rfc3339_utc(text);
    if (fast) {
        const auto general = parse_log_rfc3339(text);
        EXPECT_EQ(general, fast) << text;
        if (general) {
            EXPECT_EQ(parse_log_timestamp(text),
                      (Timestamp{general->seconds, general->nanos - general->nanos % 1'000'000}))
                << text;
        }
    }
}

struct WrittenCase {
    const char* text;
    std::optional<Timestamp> fast;
    bool general_reads;
};

TEST(Rfc3339, WrittenFormReaderTakesOnlyTheWriterShape) {
    const WrittenCase cases[] = {
        {"2024-05-01T10:20:30Z", Timestamp{kBase, 0}, true},
        {"2024-05-01T10:20:30.500Z", Timestamp{kBase, 500'000'000}, true},
        {"2024-05-01T10:20:30.000Z", Timestamp{kBase, 0}, true},
        {"2024-05-01T10:20:30.123456Z", Timestamp{kBase, 123'456'000}, true},
        {"2024-05-01T10:20:30.123456789Z", Timestamp{kBase, 123'456'789}, true},
        {"0000-01-01T00:00:00Z", Timestamp{days_from_civil(0, 1, 1) * 86400, 0}, true},
        {"9999-12-31T23:59:59.999999999Z",
         Timestamp{days_from_civil(9999, 12, 31) * 86400 + 86399, 999'999'999}, true},
        {"2000-02-29T00:00:00Z", Timestamp{days_from_civil(2000, 2, 29) * 86400, 0}, true},
        // Read by the general reader only.
        {"2024-05-01t10:20:30Z", std::nullopt, true},
        {"2024-05-01 10:20:30Z", std::nullopt, true},
        {"2024-05-01T10:20:30z", std::nullopt, true},
        {"2024-05-01T10:20:30+00:00", std::nullopt, true},
        {"2024-05-01T10:20:30.5Z", std::nullopt, true},
        {"2024-05-01T10:20:30.1234Z", std::nullopt, true},
        {"2024-05-01T10:20:30.1234567890Z", std::nullopt, true},
        {"2024-05-01T10:20:60Z", std::nullopt, true},
        // Read by neither.
        {"2023-02-29T00:00:00Z", std::nullopt, false},
        {"1900-02-29T00:00:00Z", std::nullopt, false},
        {"2024-04-31T00:00:00Z", std::nullopt, false},
        {"2024-13-01T00:00:00Z", std::nullopt, false},
        {"2024-00-01T00:00:00Z", std::nullopt, false},
        {"2024-05-00T00:00:00Z", std::nullopt, false},
        {"2024-05-01T24:00:00Z", std::nullopt, false},
        {"2024-05-01T10:60:00Z", std::nullopt, false},
        {"2024-05-01T10:20:30.12aZ", std::nullopt, false},
        {"2024-05-01T10:20:3aZ", std::nullopt, false},
        {"2024-05-01T10:20:30.Z", std::nullopt, false},
        {"2024-05-01T10:20:30Z ", std::nullopt, false},
        {"10000-01-01T00:00:00Z", std::nullopt, false},
        {"-001-01-01T00:00:00Z", std::nullopt, false},
        {"2024/05/01T10:20:30Z", std::nullopt, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_written_rfc3339_utc(c.text), c.fast) << c.text;
        EXPECT_EQ(parse_log_rfc3339(c.text).has_value(), c.general_reads) << c.text;
        expect_agrees(c.text);
    }
    // A NUL or a non-ASCII byte in place of a digit.
    for (const char bad : {'\0', '\x80', '\xff'}) {
        std::string text = "2024-05-01T10:20:30.123Z";
        for (std::size_t i = 0; i + 1 < text.size(); ++i) {
            std::string changed = text;
            changed[i] = bad;
            EXPECT_FALSE(parse_written_rfc3339_utc(changed)) << i;
        }
    }
}

TEST(Rfc3339, WrittenFormReaderAgreesWithTheGeneralReaderOnASweep) {
    // Every day of years around the calendar's rules and the bounds, in every fraction length
    // the writer uses; the last day of every month and the day after it.
    const std::int64_t years[] = {0,    1,    4,    100,  400,  1600, 1900,
                                  1969, 1970, 2000, 2024, 2100, 9999};
    const std::uint32_t fractions[] = {0, 7'000'000, 123'456'000, 1};
    std::vector<std::string> written;
    for (const std::int64_t year : years) {
        const std::int64_t first = days_from_civil(year, 1, 1);
        const std::int64_t days = is_leap_year(year) ? 366 : 365;
        for (std::int64_t day = 0; day < days; ++day) {
            const Timestamp t{(first + day) * 86400 + (day * 7919) % 86400,
                              fractions[day % std::size(fractions)]};
            const std::string text = format_rfc3339_utc(t);
            ASSERT_EQ(parse_written_rfc3339_utc(text), t) << text;
            ASSERT_EQ(parse_log_rfc3339(text), t) << text;
            if (day % 17 == 0) {
                written.push_back(text);
            }
        }
        for (unsigned month = 1; month <= 12; ++month) {
            for (unsigned day = 28; day <= 32; ++day) {
                const std::string text = fmt_date(year, month, day);
                EXPECT_EQ(parse_written_rfc3339_utc(text).has_value(),
                          day <= days_in_month(year, month))
                    << text;
                expect_agrees(text);
            }
        }
    }
    // Each byte of written texts changed to a digit or a separator, dropped, or doubled.
    const std::string replacements = "0123456789-:.TtZz +";
    for (const std::string& text : written) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            for (const char c : replacements) {
                std::string changed = text;
                changed[i] = c;
                expect_agrees(changed);
            }
            expect_agrees(text.substr(0, i) + text.substr(i + 1));
            expect_agrees(text.substr(0, i + 1) + text.substr(i));
        }
    }
}

}  // namespace
}  // namespace tallyfern::usage
