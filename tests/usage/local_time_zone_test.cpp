#include "platform/local_time_zone.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tallyfern::usage
