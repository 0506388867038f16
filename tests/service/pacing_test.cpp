#include "service/pacing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tallyfern::service {
namespace {

constexpr Timestamp kNow = Timestamp::from_unix_seconds(1'780'000'000);

constexpr std::uint64_t kHour = 3600;
constexpr std::uint64_t kFiveHours = 18000;
constexpr std::uint64_t kWeek = 604800;

// A percent window of `period` seconds of which `elapsed_ms` have gone by at kNow.
QuotaWindow window_at(double used_percent, std::uint64_t period, std::int64_t elapsed_ms) {
    QuotaWindow window;
    window.id = "session";
    window.label = "Session";
    window.used_percent = used_percent;
    window.period_seconds = period;
    window.resets_at = Timestamp::from_unix_millis(
        kNow.unix_millis() + static_cast<std::int64_t>(period) * 1000 - elapsed_ms);
    return window;
}

QuotaWindow halfway(double used_percent) {
    return window_at(used_percent, kFiveHours, kFiveHours * 500);
}

QuotaWindow dollars(double used_percent, std::optional<double> used, std::optional<double> limit) {
    QuotaWindow window = halfway(used_percent);
    window.format = QuotaFormat::Dollars;
    window.used_value = used;
    window.limit_value = limit;
    return window;
}

QuotaWindow without_reset(double used_percent) {
    QuotaWindow window = halfway(used_percent);
    window.resets_at.reset();
    return window;
}

QuotaWindow with_period(QuotaWindow window, std::uint64_t period) {
    window.period_seconds = period;
    return window;
}

QuotaWindow resetting_at(QuotaWindow window, Timestamp resets_at) {
    window.resets_at = resets_at;
    return window;
}

struct Case {
    const char* name;
    QuotaWindow window;
    PaceState expected;
};

TEST(PaceState, FollowsEveryStepAndItsBoundary) {
    const Case cases[] = {
        // Clamping and what is left.
        {"over 100 % counts as 100", without_reset(120), PaceState::Exhausted},
        {"below 0 counts as 0", halfway(-5), PaceState::None},
        {"99.6 % rounds to nothing left", without_reset(99.6), PaceState::Exhausted},
        {"99.4 % leaves a percent", without_reset(99.4), PaceState::None},
        {"dollars spent up to the limit", dollars(99, 10, 10), PaceState::Exhausted},
        {"dollars under half a cent left", dollars(50, 9.996, 10), PaceState::Exhausted},
        {"dollars a cent left, percent decides", dollars(45, 9.99, 10), PaceState::OnTrack},
        {"dollars overspent", dollars(10, 12, 10), PaceState::Exhausted},
        {"dollars with a zero limit use the percent", dollars(100, 5, 0), PaceState::Exhausted},
        {"dollars without a used value use the percent", dollars(45, std::nullopt, 10),
         PaceState::OnTrack},
        {"a count window ignores its values",
         [] {
             QuotaWindow w = halfway(45);
             w.format = QuotaFormat::Count;
             w.used_value = 10;
             w.limit_value = 10;
             return w;
         }(),
         PaceState::OnTrack},
        // Nothing to project from.
        {"nothing used", halfway(0), PaceState::None},
        {"no reset time", without_reset(60), PaceState::None},
        {"zero period", with_period(halfway(60), 0), PaceState::None},
        {"reset time now", resetting_at(halfway(60), kNow), PaceState::None},
        {"reset time passed", resetting_at(halfway(60), Timestamp{kNow.seconds - 1, 0}),
         PaceState::None},
        {"not a number", halfway(std::nan("")), PaceState::None},
        // Warm-up: 1 % of a 5-hour window is 180 s; a 1-hour window waits the 60 s minimum.
        {"5 h window at 179.999 s", window_at(50, kFiveHours, 179'999), PaceState::None},
        {"5 h window at 180 s", window_at(50, kFiveHours, 180'000), PaceState::WillRunOut},
        {"1 h window at 59.999 s", window_at(50, kHour, 59'999), PaceState::None},
        {"1 h window at 60 s", window_at(50, kHour, 60'000), PaceState::WillRunOut},
        {"start in the future counts as no time", window_at(50, kHour, -5000), PaceState::None},
        // Projection halfway through the window.
        {"45 % projects exactly 90", halfway(45), PaceState::OnTrack},
        {"46 % projects 92", halfway(46), PaceState::CuttingItClose},
        {"49.75 % projects 99.5, a half rounds up", halfway(49.75), PaceState::CuttingItClose},
        {"49.8 % projects 99.6, inside half a percent", halfway(49.8), PaceState::WillRunOut},
        {"50 % projects exactly 100", halfway(50), PaceState::WillRunOut},
        {"50.2 % projects 100.4", halfway(50.2), PaceState::WillRunOut},
        // Small shares.
        {"a quarter in at 4 %", window_at(4, kFiveHours, kFiveHours * 250), PaceState::OnTrack},
        {"fast start under 5 % is not judged", window_at(2, kWeek, kWeek * 20), PaceState::None},
        {"fast start at 5 % is judged", window_at(5, kWeek, kWeek * 50), PaceState::WillRunOut},
        // Spans that cannot be represented.
        {"largest period", with_period(halfway(60), std::numeric_limits<std::uint64_t>::max()),
         PaceState::None},
        {"elapsed beyond the millisecond range",
         with_period(halfway(60), std::numeric_limits<std::int64_t>::max()), PaceState::None},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compute_pace_state(c.window, kNow), c.expected) << c.name;
    }
}

TEST(PaceState, ElapsedTimeCountsWholeMilliseconds) {
    // 60 s minus half a millisecond truncates to 59.999 s, still inside the warm-up.
    QuotaWindow window = window_at(50, kHour, 60'000);
    window.resets_at->nanos = 500'000;
    EXPECT_EQ(compute_pace_state(window, kNow), PaceState::None);
    window.resets_at->nanos = 0;
    EXPECT_EQ(compute_pace_state(window, kNow), PaceState::WillRunOut);
}

}  // namespace
}  // namespace tallyfern::service
