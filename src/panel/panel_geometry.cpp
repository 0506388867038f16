#include "panel/panel_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace tallyfern::panel {
namespace {

constexpr std::int64_t kMaxHeight = std::numeric_limits<std::uint32_t>::max();
constexpr std::int64_t kMaxExtent = std::numeric_limits<std::int32_t>::max();

std::int64_t work_bottom(const WindowMetrics& m) {
    return m.work_top + m.work_height;
}

std::int64_t window_bottom(const WindowMetrics& m) {
    return m.y + m.outer_height;
}

std::int64_t frame_height(const WindowMetrics& m) {
    return std::max<std::int64_t>(m.outer_height - m.inner_height, 0);
}

std::uint32_t to_height(double value) {
    if (!(value >= 1.0)) {
        return 1;
    }
    if (value >= static_cast<double>(kMaxHeight)) {
        return static_cast<std::uint32_t>(kMaxHeight);
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace

std::uint32_t display_limit(const WindowMetrics& m, bool standalone) {
    const std::int64_t top_gap = std::llabs(m.y - m.work_top);
    const std::int64_t bottom_gap = std::llabs(work_bottom(m) - window_bottom(m));
    const bool anchored_top = standalone || top_gap < bottom_gap;
    const std::int64_t space = std::max<std::int64_t>(
        anchored_top ? work_bottom(m) - m.y : window_bottom(m) - m.work_top, 1);
    const double available = std::min(static_cast<double>(space),
                                      kMaximumWorkAreaShare * static_cast<double>(m.work_height));
    const auto frame = static_cast<double>(frame_height(m));
    const double scale = m.scale > 0.0 ? m.scale : 1.0;
    return to_height(std::floor((std::max(available, frame + 1.0) - frame) / scale));
}

PanelResizeEdge resize_edge(const WindowMetrics& m, bool standalone) {
    const std::int64_t top_gap = std::llabs(m.y - m.work_top);
    const std::int64_t bottom_gap = std::llabs(work_bottom(m) - window_bottom(m));
    return standalone || bottom_gap > top_gap ? PanelResizeEdge::Bottom : PanelResizeEdge::Top;
}

std::uint32_t clamp_panel_height(std::uint32_t wanted, std::uint32_t limit) {
    return std::min(std::max(wanted, std::min(limit, kMinimumPanelHeight)), limit);
}

std::uint32_t measured_height(double physical_height, double scale) {
    return to_height(std::round(physical_height / scale));
}

PopupPlacement popup_placement(const WindowMetrics& m, std::uint32_t height) {
    const std::int64_t content =
        static_cast<std::int64_t>(to_height(std::round(static_cast<double>(height) * m.scale)));
    const std::int64_t new_outer = std::min(frame_height(m) + content, kMaxHeight);
    const std::int64_t top_gap = std::llabs(m.y - m.work_top);
    const std::int64_t bottom_gap = std::llabs(work_bottom(m) - window_bottom(m));
    std::int64_t y = m.y;
    if (bottom_gap <= top_gap) {
        y = window_bottom(m) - new_outer;
    }
    y = std::clamp<std::int64_t>(y, std::numeric_limits<std::int32_t>::min(), kMaxExtent);
    return PopupPlacement{
        static_cast<std::int32_t>(
            std::clamp<std::int64_t>(m.x, std::numeric_limits<std::int32_t>::min(), kMaxExtent)),
        static_cast<std::int32_t>(y),
        static_cast<std::int32_t>(std::clamp<std::int64_t>(m.outer_width, 0, kMaxExtent)),
        static_cast<std::int32_t>(std::min(new_outer, kMaxExtent)),
    };
}

}  // namespace tallyfern::panel
