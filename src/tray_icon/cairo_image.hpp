#pragma once

// Cairo's premultiplied image surfaces as straight-alpha RGBA bytes.

#include <cairo.h>

#include "tray_icon/render.hpp"

namespace tallyfern::tray_icon {

// The bytes of an ARGB32 surface of any size.
TrayIconImage straight_rgba(cairo_surface_t* surface);

}  // namespace tallyfern::tray_icon
