#pragma once

// The tray resources compiled into the program from resources/tray.

#include <span>
#include <string_view>

namespace tallyfern::tray_icon {

// The mark, an SVG document.
std::string_view builtin_tray_mark_svg();
// The packaged tray image: the mark in full colour, a 32 x 32 RGBA PNG.
std::span<const unsigned char> builtin_tray_png();

}  // namespace tallyfern::tray_icon
