#pragma once

#include <cstdint>

#include "model/snapshot.hpp"
#include "model/timestamp.hpp"

namespace tallyfern::service {

// How a quota window is being used up, projected to its reset.
enum class PaceState : std::uint8_t {
    None,  // no projection is made
    OnTrack,
    CuttingItClose,
    WillRunOut,
    Exhausted,  // nothing is left in the window
};

// The pace level stored for "no level".
inline constexpr std::uint8_t kNoPaceLevel = 255;

// 1 on track, 2 cutting it close, 3 will run out or exhausted, kNoPaceLevel for none.
std::uint8_t pace_level(PaceState state);

// Projects the window's use at its reset from the used share, its length and its reset time.
// Pure: the same window and time always give the same state.
PaceState compute_pace_state(const QuotaWindow& window, Timestamp now);

}  // namespace tallyfern::service
