#include "model/timestamp.hpp"

#include <gtest/gtest.h>

namespace tallyfern {
namespace {

TEST(Timestamp, MillisecondsBeforeTheEpochFloorToTheEarlierSecond) {
    const Timestamp t = Timestamp::from_unix_millis(-1);
    EXPECT_EQ(t.seconds, -1);
    EXPECT_EQ(t.nanos, 999'000'000u);
    EXPECT_EQ(t.unix_millis(), -1 * 1000 + 999);
}

}  // namespace
}  // namespace tallyfern
