#include "panel/panel_geometry.hpp"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace tallyfern::panel {
namespace {

// A 1080-pixel-high work area from 0 (a taskbar below it) at the given scale; the window at
// `y` with this outer and inner height.
WindowMetrics at(std::int64_t y, std::int64_t outer, std::int64_t inner, double scale = 1.0) {
    return WindowMetrics{.x = 100,
                         .y = y,
                         .outer_width = 320,
                         .outer_height = outer,
                         .inner_height = inner,
                         .scale = scale,
                         .work_top = 0,
                         .work_height = 1080};
}

TEST(PanelGeometry, DisplayLimitAndEdge) {
    struct Case {
        const char* what;
        WindowMetrics metrics;
        bool standalone;
        std::uint32_t limit;
        PanelResizeEdge edge;
    };
    const Case cases[] = {
        // Near the top: grows downward, capped at 0.85 of the work area (918).
        {"top, capped", at(10, 400, 400), false, 918, PanelResizeEdge::Bottom},
        // Near the bottom: grows upward from its bottom edge (space 1070 - 0 = 1070 -> 918).
        {"bottom, capped", at(670, 400, 400), false, 918, PanelResizeEdge::Top},
        // Bottom half, space below the cap: window bottom 600 -> 600.
        {"bottom, space", at(500, 100, 100), false, 600, PanelResizeEdge::Top},
        // Top anchored with little space: 1080 - 900 = 180.
        {"top, little space", at(900, 100, 100, 1.0), true, 180, PanelResizeEdge::Bottom},
        // A tie (gaps 440 and 440) anchors at the bottom: space = window bottom = 640.
        {"tie", at(440, 200, 200), false, 640, PanelResizeEdge::Top},
        // A frame of 30 is taken off the space: 600 - 30.
        {"frame", at(500, 100, 70), false, 570, PanelResizeEdge::Top},
        // Scales: the physical space divided by the scale, rounded down.
        {"scale 1.25", at(10, 400, 400, 1.25), false, 734, PanelResizeEdge::Bottom},
        {"scale 2", at(10, 400, 400, 2.0), false, 459, PanelResizeEdge::Bottom},
        // Standalone always grows downward from its top, whatever is nearer.
        {"standalone low", at(670, 400, 400), true, 410, PanelResizeEdge::Bottom},
        // No space at all still leaves one pixel.
        {"no space", at(1080, 0, 0), true, 1, PanelResizeEdge::Bottom},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(display_limit(c.metrics, c.standalone), c.limit);
        EXPECT_EQ(resize_edge(c.metrics, c.standalone), c.edge);
    }
}

TEST(PanelGeometry, ClampKeepsTheMinimumUnlessTheLimitIsSmaller) {
    struct Case {
        std::uint32_t wanted;
        std::uint32_t limit;
        std::uint32_t result;
    };
    for (const Case& c :
         {Case{0, 918, 240}, Case{1, 918, 240}, Case{500, 918, 500}, Case{2000, 918, 918},
          Case{100, 180, 180}, Case{500, 180, 180}, Case{0, 1, 1}, Case{239, 240, 240}}) {
        EXPECT_EQ(clamp_panel_height(c.wanted, c.limit), c.result)
            << c.wanted << " under " << c.limit;
    }
}

TEST(PanelGeometry, MeasuredHeightRoundsHalvesAwayFromZero) {
    EXPECT_EQ(measured_height(500, 1.0), 500u);
    EXPECT_EQ(measured_height(625, 1.25), 500u);
    EXPECT_EQ(measured_height(501, 2.0), 251u);  // 250.5
    EXPECT_EQ(measured_height(0, 2.0), 1u);
    EXPECT_EQ(measured_height(1e12, 1.0), std::numeric_limits<std::uint32_t>::max());
}

TEST(PanelGeometry, PopupKeepsItsBottomEdgeNearTheBottom) {
    // Above a bottom taskbar: bottom edge 1070 stays, the top moves up.
    EXPECT_EQ(popup_placement(at(670, 400, 400), 600), (PopupPlacement{100, 470, 320, 600}));
    // Near the top: the top stays.
    EXPECT_EQ(popup_placement(at(10, 400, 400), 600), (PopupPlacement{100, 10, 320, 600}));
    // The tie keeps the bottom.
    EXPECT_EQ(popup_placement(at(440, 200, 200), 300), (PopupPlacement{100, 340, 320, 300}));
    // Scale 1.25 and a frame of 20: 400 * 1.25 + 20.
    EXPECT_EQ(popup_placement(at(670, 420, 400, 1.25), 400), (PopupPlacement{100, 570, 320, 520}));
    // Scale 2: the bottom edge 1070 stays.
    EXPECT_EQ(popup_placement(at(670, 400, 400, 2.0), 250), (PopupPlacement{100, 570, 320, 500}));
    // Huge heights saturate within the signed range.
    const auto huge = popup_placement(at(10, 400, 400), std::numeric_limits<std::uint32_t>::max());
    EXPECT_EQ(huge.height, std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(huge.y, 10);
}

}  // namespace
}  // namespace tallyfern::panel
