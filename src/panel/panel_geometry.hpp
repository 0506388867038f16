#pragma once

// The panel's geometry over physical pixels: the display limit, the edge a manual resize drags,
// the clamp of a wanted height and the popup's move-and-resize that keeps its bottom edge.

#include <cstdint>

#include "model/payload_panel.hpp"

namespace tallyfern::panel {

// The panel's width in logical pixels.
inline constexpr std::uint32_t kPanelWidth = 320;
// The smallest panel height, unless the display limit is smaller.
inline constexpr std::uint32_t kMinimumPanelHeight = 240;
// The share of the work area's height the panel may take at most.
inline constexpr double kMaximumWorkAreaShare = 0.85;

// Where window "main" stands, in physical pixels: its outer position and size, its content
// height, the scale factor and the current monitor's work area.
struct WindowMetrics {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t outer_width = 0;
    std::int64_t outer_height = 0;
    std::int64_t inner_height = 0;
    double scale = 1.0;
    std::int64_t work_top = 0;
    std::int64_t work_height = 0;
};

// The largest logical content height that fits on the monitor: downward from the window's top
// when standalone or nearer the work area's top, else upward from its bottom (a tie is bottom).
std::uint32_t display_limit(const WindowMetrics& metrics, bool standalone);

// The edge a manual resize drags: bottom when standalone or nearer the work area's top.
PanelResizeEdge resize_edge(const WindowMetrics& metrics, bool standalone);

// A wanted height within the limit: at least min(limit, 240), at most the limit.
std::uint32_t clamp_panel_height(std::uint32_t wanted, std::uint32_t limit);

// A content height in physical pixels as logical pixels: rounded (halves away from zero) and
// kept within 1..4294967295.
std::uint32_t measured_height(double physical_height, double scale);

// The popup's new outer rectangle in physical pixels.
struct PopupPlacement {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    friend bool operator==(const PopupPlacement&, const PopupPlacement&) = default;
};

// The popup moved and resized to a logical content height: the frame kept, the bottom edge kept
// when the window is nearer the work area's bottom (or equally near), else the top.
PopupPlacement popup_placement(const WindowMetrics& metrics, std::uint32_t height);

}  // namespace tallyfern::panel
