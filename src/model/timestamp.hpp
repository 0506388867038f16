#pragma once

#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tallyfern {

// A UTC instant with nanosecond precision, kept as whole seconds since the Unix epoch plus a
// nanosecond part in [0, 1e9), so that it does not overflow in the year 2262 as a single 64-bit
// nanosecond count would.
struct Timestamp {
    std::int64_t seconds = 0;
    std::uint32_t nanos = 0;

    friend constexpr auto operator<=>(const Timestamp&, const Timestamp&) = default;

    static Timestamp from_sys(std::chrono::system_clock::time_point tp) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch());
        auto secs = std::chrono::floor<std::chrono::seconds>(ns);
        return Timestamp{secs.count(), static_cast<std::uint32_t>((ns - secs).count())};
    }
    static constexpr Timestamp from_unix_seconds(std::int64_t s) { return Timestamp{s, 0}; }
    static constexpr Timestamp from_unix_millis(std::int64_t ms) {
        std::int64_t s = ms / 1000;
        std::int64_t rem = ms % 1000;
        if (rem < 0) {
            rem += 1000;
            s -= 1;
        }
        return Timestamp{s, static_cast<std::uint32_t>(rem * 1000000)};
    }
    constexpr std::int64_t unix_millis() const { return seconds * 1000 + nanos / 1000000; }
    std::chrono::sys_seconds sys_seconds() const {
        return std::chrono::sys_seconds(std::chrono::seconds(seconds));
    }
};

// Proleptic Gregorian calendar arithmetic on days since 1970-01-01.
struct CivilDate {
    std::int64_t year;
    unsigned month;  // 1..12
    unsigned day;    // 1..31
};

constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

constexpr CivilDate civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return CivilDate{static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

constexpr bool is_leap_year(std::int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The number of days of a month (1..12).
constexpr unsigned days_in_month(std::int64_t y, unsigned m) {
    constexpr unsigned lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap_year(y) ? 29 : lengths[m - 1];
}

// Reads an RFC 3339 date and time ("2025-01-31T08:15:30.25+02:00"): a four-digit year, month
// and day joined by "-", then "T", "t" or a space, hours, minutes and seconds joined by ":", an
// optional fraction (digits past the ninth are ignored), then "Z", "z" or a numeric offset of
// less than a day ("+hh:mm" or "+hhmm"; U+2212 may stand for the minus). The result is the instant
// in UTC. A failure gives the parser's message: "premature end of input", "input contains invalid
// characters", "input is out of range" or "trailing input".
[[nodiscard]] std::expected<Timestamp, std::string> parse_rfc3339(std::string_view text);

// "2025-01-31T08:15:30Z", with a fraction only when the sub-second part is not zero: 3 digits
// for whole milliseconds, 6 for whole microseconds, otherwise 9.
std::string format_rfc3339(Timestamp t);
// The longest text the formatters below write (a sign, a year of up to twelve digits, nine
// fraction digits and a numeric offset).
inline constexpr std::size_t kRfc3339MaxSize = 48;
// The text of format_rfc3339 written at `p`, which has room for kRfc3339MaxSize bytes; the end
// of what it wrote. A time of the years 0 to 9999 takes at most 30 bytes.
char* write_rfc3339(char* p, Timestamp t);
// As format_rfc3339, with the offset written as "+00:00" instead of "Z".
std::string format_rfc3339_zero_offset(Timestamp t);
// Always three fraction digits (the sub-millisecond part is cut): "2025-01-31T08:15:30.250Z".
std::string format_rfc3339_millis(Timestamp t);

}  // namespace tallyfern
