#include "service/pacing.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tallyfern::service {
namespace {

constexpr double kPercentBase = 100.0;
constexpr double kWarmUpShare = 0.01;
constexpr double kWarmUpMinimumSeconds = 60.0;
constexpr double kOnTrackBound = 90.0;
constexpr double kMinimumJudgedPercent = 5.0;
constexpr double kCloseMarginPercent = 1.0;

// Whole milliseconds from the window's start to now, truncated towards zero; nothing when the
// start or the span cannot be represented.
std::optional<std::int64_t> window_elapsed_millis(Timestamp resets_at, std::uint64_t period_seconds,
                                                  Timestamp now) {
    if (period_seconds > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
    }
    std::int64_t start_seconds = 0;
    if (__builtin_sub_overflow(resets_at.seconds, static_cast<std::int64_t>(period_seconds),
                               &start_seconds)) {
        return std::nullopt;
    }
    const __int128 elapsed_nanos =
        (static_cast<__int128>(now.seconds) - start_seconds) * 1'000'000'000 +
        (static_cast<__int128>(now.nanos) - resets_at.nanos);
    const __int128 millis = elapsed_nanos / 1'000'000;
    if (millis > std::numeric_limits<std::int64_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(millis);
}

}  // namespace

std::uint8_t pace_level(PaceState state) {
    switch (state) {
        case PaceState::OnTrack:
            return 1;
        case PaceState::CuttingItClose:
            return 2;
        case PaceState::WillRunOut:
        case PaceState::Exhausted:
            return 3;
        case PaceState::None:
            break;
    }
    return kNoPaceLevel;
}

PaceState compute_pace_state(const QuotaWindow& window, Timestamp now) {
    // A share that is not a number counts as nothing used.
    const double used =
        std::isnan(window.used_percent) ? 0.0 : std::clamp(window.used_percent, 0.0, kPercentBase);

    double remaining = std::round(kPercentBase - used);
    if (window.format == QuotaFormat::Dollars && window.used_value && window.limit_value &&
        *window.limit_value > 0.0) {
        remaining = std::round((*window.limit_value - *window.used_value) * 100.0) / 100.0;
    }
    if (remaining <= 0.0) {
        return PaceState::Exhausted;
    }
    if (used <= 0.0) {
        return PaceState::None;
    }
    if (!window.resets_at || window.period_seconds == 0) {
        return PaceState::None;
    }
    if (*window.resets_at <= now) {
        return PaceState::None;
    }

    const auto elapsed_millis =
        window_elapsed_millis(*window.resets_at, window.period_seconds, now);
    if (!elapsed_millis) {
        return PaceState::None;
    }
    const double elapsed_seconds =
        static_cast<double>(std::max<std::int64_t>(*elapsed_millis, 0)) / 1000.0;
    const double period = static_cast<double>(window.period_seconds);
    if (std::max(kWarmUpShare * period, kWarmUpMinimumSeconds) > elapsed_seconds) {
        return PaceState::None;
    }

    const double projected = used / std::min(1.0, elapsed_seconds / period);
    if (projected <= kOnTrackBound) {
        return PaceState::OnTrack;
    }
    if (used < kMinimumJudgedPercent) {
        return PaceState::None;
    }
    if (projected > kPercentBase) {
        return PaceState::WillRunOut;
    }
    return std::round(kPercentBase - projected) >= kCloseMarginPercent ? PaceState::CuttingItClose
                                                                       : PaceState::WillRunOut;
}

}  // namespace tallyfern::service
