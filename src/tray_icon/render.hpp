#pragma once

// The tray icon: the mark drawn as a gauge of two fractions.

#include <cstdint>
#include <vector>

namespace tallyfern::tray_icon {

inline constexpr std::uint32_t kTrayIconSize = 32;

// Straight-alpha RGBA, rows from the top.
struct TrayIconImage {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    friend bool operator==(const TrayIconImage&, const TrayIconImage&) = default;
};

// The ring's track in grey, the share `fill` of it and the tail in the colour of `remaining`
// (blue from 0.6, amber above 0.2, red below). Any pair of values gives an icon; a value that
// is not finite counts as 0. The first call loads the bundled mark and stops the program when
// it is defective.
TrayIconImage render_tray_icon(double fill, double remaining);

}  // namespace tallyfern::tray_icon
