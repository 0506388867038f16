#include "tray_icon/render.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <set>

namespace tallyfern::tray_icon {
namespace {

struct Rgba {
    int r, g, b, a;
};

constexpr Rgba kBlue{22, 137, 239, 255};
constexpr Rgba kAmber{240, 195, 60, 255};
constexpr Rgba kRed{227, 72, 63, 255};
constexpr Rgba kTrack{142, 142, 147, 150};

// Near enough for the rounding of premultiplied alpha.
bool same(Rgba got, Rgba want) {
    return std::abs(got.r - want.r) <= 2 && std::abs(got.g - want.g) <= 2 &&
           std::abs(got.b - want.b) <= 2 && std::abs(got.a - want.a) <= 1;
}

// The pixel under the point at `degrees` (clockwise from the positive x axis) and `radius`
// view-box units from the mark's centre.
Rgba probe(const TrayIconImage& image, double degrees, double radius) {
    const double a = degrees * std::numbers::pi / 180.0;
    const double scale = 32.0 / 24.0;
    const int x = static_cast<int>(std::floor((12.0 + radius * std::cos(a)) * scale));
    const int y = static_cast<int>(std::floor((12.0 + radius * std::sin(a)) * scale));
    const auto at = static_cast<std::size_t>((y * 32 + x) * 4);
    return {image.rgba[at], image.rgba[at + 1], image.rgba[at + 2], image.rgba[at + 3]};
}

// Probes inside the ring: each segment's middle angle, then three near the ends of a sweep.
struct Probe {
    const char* name;
    double degrees;
    double radius;
};
constexpr std::array<Probe, 9> kProbes = {{{"segment 1", 141.2, 9.6},
                                           {"segment 2", 240.0, 9.2},
                                           {"segment 3", 270.0, 9.2},
                                           {"segment 4", 299.9, 9.2},
                                           {"segment 5", 329.8, 9.2},
                                           {"segment 6", 9.0, 9.4},
                                           {"segment 1 at 100 degrees", 100.0, 9.6},
                                           {"segment 1 at 215 degrees", 215.0, 9.6},
                                           {"segment 6 at 24 degrees", 24.0, 9.4}}};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(TrayIconRender, FillsTheRingFromTheTailClockwise) {
    struct Case {
        double fill;
        double remaining;
        Rgba status;
        std::set<std::string> filled;
    };
    const std::set<std::string> all = {"segment 1",
                                       "segment 2",
                                       "segment 3",
                                       "segment 4",
                                       "segment 5",
                                       "segment 6",
                                       "segment 1 at 100 degrees",
                                       "segment 1 at 215 degrees",
                                       "segment 6 at 24 degrees"};
    const Case cases[] = {
        {0, 0, kRed, {}},
        // The sweep starts at 45 degrees, segment 1 at 59.5.
        {0.001, 0.6, kBlue, {}},
        {0.04, 0.6, kBlue, {}},
        // 45 to 135 degrees.
        {0.25, 0.75, kBlue, {"segment 1 at 100 degrees"}},
        // 45 to 225 degrees: all of segment 1, nothing of segment 2.
        {0.5, 0.5, kAmber, {"segment 1", "segment 1 at 100 degrees", "segment 1 at 215 degrees"}},
        {0.85,
         0.1,
         kRed,
         {"segment 1", "segment 2", "segment 3", "segment 4", "segment 5",
          "segment 1 at 100 degrees", "segment 1 at 215 degrees"}},
        // Up to 391 degrees, the end of segment 6.
        {0.961, 0.6, kBlue, all},
        {1, 0.6, kBlue, all},
        {7.5, 0.6, kBlue, all},
        // Not finite counts as nothing filled.
        {kNaN, 0.6, kBlue, {}},
        {kInf, 0.6, kBlue, {}},
        {-kInf, 1, kBlue, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "fill " << c.fill << ", remaining " << c.remaining);
        const TrayIconImage image = render_tray_icon(c.fill, c.remaining);
        ASSERT_EQ(image.width, 32u);
        ASSERT_EQ(image.height, 32u);
        ASSERT_EQ(image.rgba.size(), 32u * 32u * 4u);
        for (const Probe& p : kProbes) {
            const Rgba got = probe(image, p.degrees, p.radius);
            const Rgba want = c.filled.contains(p.name) ? c.status : kTrack;
            EXPECT_TRUE(same(got, want))
                << p.name << ": " << got.r << "," << got.g << "," << got.b << "," << got.a;
        }
        // The tail always carries the status colour.
        const Rgba tail = probe(image, 45.0, 7.0);
        EXPECT_TRUE(same(tail, c.status)) << "tail: " << tail.r << "," << tail.g << "," << tail.b;
        // Outside the mark the canvas stays clear.
        EXPECT_EQ(image.rgba[3], 0);
        EXPECT_EQ(probe(image, 135.0, 4.0).a, 0);
    }
}

TEST(TrayIconRender, StatusColourFollowsTheRemainingShare) {
    struct Case {
        double remaining;
        Rgba status;
    };
    const Case cases[] = {{1, kBlue},          {0.6, kBlue}, {0.59999, kAmber}, {0.42, kAmber},
                          {0.2000001, kAmber}, {0.2, kRed},  {0, kRed},         {-3, kRed},
                          {4, kBlue},          {kNaN, kRed}, {kInf, kRed}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "remaining " << c.remaining);
        const TrayIconImage image = render_tray_icon(1, c.remaining);
        EXPECT_TRUE(same(probe(image, 45.0, 7.0), c.status));
        EXPECT_TRUE(same(probe(image, 270.0, 9.2), c.status));
    }
}

TEST(TrayIconRender, TheSameFractionsGiveTheSameIcon) {
    EXPECT_EQ(render_tray_icon(0.37, 0.63), render_tray_icon(0.37, 0.63));
    EXPECT_NE(render_tray_icon(0.37, 0.63), render_tray_icon(0.38, 0.63));
}

}  // namespace
}  // namespace tallyfern::tray_icon
