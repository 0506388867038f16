#include "platform/local_time_zone.hpp"

#include <gtest/gtest.h>

#include <time.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/fakes.hpp"
#include "usage/usage_accumulator.hpp"

namespace tallyfern::usage {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

sys_seconds at(year_month_day day, seconds time_of_day) {
    return sys_days(day) + time_of_day;
}

TEST(LocalTimeZone, TzIsHonouredAsTheCLibraryReadsIt) {
    const sys_seconds winter = at(2024y / January / 15, 12h);
    struct Case {
        const char* tz;
        seconds offset;
    };
    const Case cases[] = {
        {"Asia/Kolkata", 5h + 30min},
        {":Asia/Kolkata", 5h + 30min},
        {":/usr/share/zoneinfo/Asia/Kolkata", 5h + 30min},
        {"America/New_York", -5h},
        {"UTC", 0s},
        {"", 0s},
        {"No/Such_Zone", 0s},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1h},
        {"<+0545>-5:45", 5h + 45min},
        {":XST5", 0s},
        {"XS5", 0s},
    };
    for (const Case& c : cases) {
        const testing::FakeEnvironment environment{{"TZ", c.tz}};
        const auto zone = platform::system_local_time_zone(environment);
        ASSERT_TRUE(zone) << c.tz;
        EXPECT_EQ(zone->offset_at(winter), c.offset) << c.tz;
    }
}

TEST(LocalTimeZone, DayBucketsFollowDaylightSavingChanges) {
    const auto berlin = platform::named_time_zone("Europe/Berlin");
    ASSERT_TRUE(berlin);
    struct Case {
        sys_seconds instant;
        year_month_day day;
    };
    const Case cases[] = {
        // Winter time (+1): local midnight is 23:00 UTC.
        {at(2024y / March / 30, 22h + 59min + 59s), 2024y / March / 30},
        {at(2024y / March / 30, 23h), 2024y / March / 31},
        // Summer time (+2) from 01:00 UTC on 31 March: local midnight is 22:00 UTC.
        {at(2024y / April / 1, 21h + 59min + 59s), 2024y / April / 1},
        {at(2024y / April / 1, 22h), 2024y / April / 2},
        // The last summer-time evening, then winter time again from 01:00 UTC on 27 October.
        {at(2024y / October / 26, 22h + 30min), 2024y / October / 27},
        {at(2024y / October / 27, 22h + 30min), 2024y / October / 27},
        {at(2024y / October / 27, 23h), 2024y / October / 28},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(local_calendar_date(
                      *berlin, Timestamp::from_unix_seconds(c.instant.time_since_epoch().count())),
                  c.day)
            << c.instant.time_since_epoch().count();
    }
    // A skipped local time maps to the end of the gap, a repeated one to its earlier instant.
    EXPECT_EQ(berlin->to_utc(local_days(2024y / March / 31) + 2h + 30min),
              at(2024y / March / 31, 1h));
    EXPECT_EQ(berlin->to_utc(local_days(2024y / October / 27) + 2h + 30min),
              at(2024y / October / 27, 30min));
}

// POSIX rule strings give the offsets the C library gives under the same TZ, every three hours
// over eight years and on both sides of each change.
TEST(LocalTimeZone, PosixRuleStringsAsTheCLibraryCountsThem) {
    const char* const rules[] = {
        "CET-1CEST,M3.5.0,M10.5.0/3",
        "AEST-10AEDT,M10.1.0,M4.1.0/3",  // southern: daylight time over the new year
        "<+0330>-3:30<+0430>,J79/24,J263/24",
        "<-03>3<-02>,M3.5.0/-2,M10.5.0/-1",  // changes at negative times of day
        "XST5XDT4:30,80/1:15,300",           // zero-based days, a half-hour step
        "EST5EDT4,0/0,J365/25",              // daylight time all year
        "NZST-12NZDT,M9.5.0,M4.1.0/3",
        "IST-5:30",
    };
    const char* saved = std::getenv("TZ");
    const std::optional<std::string> before =
        saved != nullptr ? std::optional<std::string>(saved) : std::nullopt;
    for (const char* rule : rules) {
        const testing::FakeEnvironment environment{{"TZ", rule}};
        const auto zone = platform::system_local_time_zone(environment);
        ::setenv("TZ", rule, 1);
        ::tzset();
        int mismatches = 0;
        const auto libc_offset = [](time_t t) {
            struct tm tm {};
            ::localtime_r(&t, &tm);
            return seconds(tm.tm_gmtoff);
        };
        const sys_seconds first = at(2021y / January / 1, 0s);
        const sys_seconds last = at(2029y / January / 1, 0s);
        for (sys_seconds t = first; t < last; t += 3h) {
            const seconds expected = libc_offset(t.time_since_epoch().count());
            const seconds next = libc_offset((t + 3h).time_since_epoch().count());
            if (zone->offset_at(t) != expected && ++mismatches < 5) {
                ADD_FAILURE() << rule << " at " << t.time_since_epoch().count();
            }
            if (next == expected) {
                continue;
            }
            // The exact second of the change, and local times across it mapped back.
            sys_seconds lo = t, hi = t + 3h;
            while (hi - lo > 1s) {
                const sys_seconds mid = lo + (hi - lo) / 2;
                (libc_offset(mid.time_since_epoch().count()) == expected ? lo : hi) = mid;
            }
            EXPECT_EQ(zone->offset_at(lo), expected)
                << rule << " before " << hi.time_since_epoch().count();
            EXPECT_EQ(zone->offset_at(hi), next) << rule << " at " << hi.time_since_epoch().count();
            const auto jump = next - expected;
            if (jump > 0s) {
                // A skipped local time maps to the end of the gap.
                EXPECT_EQ(zone->to_utc(zone->to_local(lo) + 1s + jump / 2), hi) << rule;
            } else {
                // A repeated local time maps to its earlier instant.
                EXPECT_EQ(zone->to_utc(zone->to_local(hi)), hi + jump) << rule;
            }
            EXPECT_EQ(zone->to_utc(zone->to_local(hi + 1h)), hi + 1h) << rule;
        }
    }
    if (before) {
        ::setenv("TZ", before->c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

}  // namespace
}  // namespace tallyfern::usage
