// Writes the tray mark: resources/tray/tallyfern-tray.svg (the ring's six segments and the tail,
// arcs as cubic Béziers) and resources/tray/tallyfern-tray.png (the mark in full colour, 32 x 32).
//
//   tallyfern_tray_mark <resources/tray>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>

#include <cairo.h>
#include <fmt/format.h>

#include "tray_icon/tray_mark.hpp"

namespace {

using tallyfern::tray_icon::Outline;
using tallyfern::tray_icon::OutlineVerb;

constexpr double kCentre = 12.0;
constexpr double kInner = 7.2;

struct Segment {
    double from_degrees;
    double to_degrees;
    double outer;
};

// Clockwise on screen from the positive x axis; segment 6 runs past 360 degrees.
constexpr std::array<Segment, 6> kSegments = {{{59.5, 222.9, 12.5},
                                               {227.2, 252.8, 11.1},
                                               {257.1, 282.8, 11.1},
                                               {287.1, 312.7, 11.1},
                                               {317.0, 342.6, 11.1},
                                               {347.0, 391.0, 11.6}}};

// The tail: a bar of this width along the 45 degree diagonal, from a round end behind the centre
// to a squared end with rounded corners.
constexpr double kTailHalfWidth = 1.9;
constexpr double kTailStart = -1.0;
constexpr double kTailEnd = 12.75;
constexpr double kTailCorner = 0.6;
// A quarter circle's control distance for a radius of 1.
constexpr double kQuarter = 0.5522847498;

std::string number(double value) {
    std::string text = fmt::format("{:.3f}", value);
    while (text.back() == '0') {
        text.pop_back();
    }
    if (text.back() == '.') {
        text.pop_back();
    }
    return text == "-0" ? "0" : text;
}

std::string point(double x, double y) {
    return number(x) + " " + number(y);
}

struct Polar {
    double x, y;
};

Polar at(double degrees, double radius, double shift) {
    const double a = degrees * std::numbers::pi / 180.0;
    return {kCentre + radius * std::cos(a) + shift, kCentre + radius * std::sin(a)};
}

// Cubic pieces of the arc of `radius` from `from` to `to` degrees (either direction), each at
// most 45 degrees, starting where the path already is.
std::string arc(double from, double to, double radius, double shift) {
    const int pieces = static_cast<int>(std::ceil(std::abs(to - from) / 45.0));
    const double step = (to - from) / pieces;
    const double k = 4.0 / 3.0 * std::tan(step * std::numbers::pi / 180.0 / 4.0) * radius;
    std::string d;
    for (int i = 0; i < pieces; ++i) {
        const double a0 = (from + step * i) * std::numbers::pi / 180.0;
        const double a1 = (from + step * (i + 1)) * std::numbers::pi / 180.0;
        const Polar p0 = at(from + step * i, radius, shift);
        const Polar p1 = at(from + step * (i + 1), radius, shift);
        const double c1x = p0.x - k * std::sin(a0);
        const double c1y = p0.y + k * std::cos(a0);
        const double c2x = p1.x + k * std::sin(a1);
        const double c2y = p1.y - k * std::cos(a1);
        d += " C " + point(c1x, c1y) + " " + point(c2x, c2y) + " " + point(p1.x, p1.y);
    }
    return d;
}

std::string segment_path(const Segment& s, double shift) {
    const Polar start = at(s.from_degrees, s.outer, shift);
    const Polar inner_end = at(s.to_degrees, kInner, shift);
    return "M " + point(start.x, start.y) + arc(s.from_degrees, s.to_degrees, s.outer, shift) +
           " L " + point(inner_end.x, inner_end.y) +
           arc(s.to_degrees, s.from_degrees, kInner, shift) + " Z";
}

// A point `along` the diagonal from the centre and `across` it (positive towards the lower left).
Polar tail_point(double along, double across) {
    const double h = std::numbers::sqrt2 / 2.0;
    return {kCentre + along * h - across * h, kCentre + along * h + across * h};
}

std::string tail_path() {
    const double w = kTailHalfWidth;
    const double e = kTailEnd;
    const double r = kTailCorner;
    const auto p = [](double along, double across) {
        const Polar q = tail_point(along, across);
        return point(q.x, q.y);
    };
    std::string d = "M " + p(kTailStart, w);
    d += " L " + p(e - r, w);
    d += " C " + p(e - r + r * kQuarter, w) + " " + p(e, w - r + r * kQuarter) + " " + p(e, w - r);
    d += " L " + p(e, -w + r);
    d += " C " + p(e, -w + r - r * kQuarter) + " " + p(e - r + r * kQuarter, -w) + " " +
         p(e - r, -w);
    d += " L " + p(kTailStart, -w);
    d += " C " + p(kTailStart - w * kQuarter, -w) + " " + p(kTailStart - w, -w * kQuarter) + " " +
         p(kTailStart - w, 0);
    d += " C " + p(kTailStart - w, w * kQuarter) + " " + p(kTailStart - w * kQuarter, w) + " " +
         p(kTailStart, w);
    return d + " Z";
}

std::string mark_svg() {
    std::string svg =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" "
        "viewBox=\"0 0 24 24\" fill=\"none\">\n"
        "  <!-- Written by tools/tray/generate_tray_mark.cpp. -->\n"
        "  <g id=\"tallyfern-tray\">\n"
        "    <g id=\"track\" fill=\"#161616\">\n";
    for (std::size_t i = 0; i < kSegments.size(); ++i) {
        svg += fmt::format("      <path id=\"track-segment-{}\" d=\"{}\"/>\n", i + 1,
                           segment_path(kSegments[i], 0));
    }
    svg += "    </g>\n    <g id=\"fill\" fill=\"#1689EF\">\n";
    for (std::size_t i = 0; i < kSegments.size(); ++i) {
        svg += fmt::format("      <path id=\"fill-segment-{}\" d=\"{}\"/>\n", i + 1,
                           segment_path(kSegments[i], -0.001));
    }
    svg += fmt::format("    </g>\n    <path id=\"ring-tail\" fill=\"white\" d=\"{}\"/>\n",
                       tail_path());
    return svg + "  </g>\n</svg>\n";
}

void add_outline(cairo_t* cr, const Outline& outline) {
    std::size_t p = 0;
    for (const OutlineVerb verb : outline.verbs) {
        const auto& q = outline.points;
        switch (verb) {
            case OutlineVerb::Move:
                cairo_move_to(cr, q[p].x, q[p].y);
                p += 1;
                break;
            case OutlineVerb::Line:
                cairo_line_to(cr, q[p].x, q[p].y);
                p += 1;
                break;
            case OutlineVerb::Cubic:
                cairo_curve_to(cr, q[p].x, q[p].y, q[p + 1].x, q[p + 1].y, q[p + 2].x, q[p + 2].y);
                p += 3;
                break;
            case OutlineVerb::Close:
                cairo_close_path(cr);
                break;
        }
    }
}

// Blue, lightened towards white by `t` (0 to 1).
void set_light_blue(cairo_t* cr, double t) {
    cairo_set_source_rgb(cr, (22 + (255 - 22) * t) / 255.0, (137 + (255 - 137) * t) / 255.0,
                         (239 + (255 - 239) * t) / 255.0);
}

bool write_png(const tallyfern::tray_icon::TrayMark& mark, const std::filesystem::path& file) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 32, 32);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, 32.0 / 24.0, 32.0 / 24.0);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    for (std::size_t i = 0; i < mark.fill_outlines.size(); ++i) {
        cairo_new_path(cr);
        add_outline(cr, mark.track_outlines[i]);
        set_light_blue(cr, 0.7 * static_cast<double>(i) / 5.0);
        cairo_fill(cr);
    }
    const Polar inner = tail_point(kTailStart, 0);
    const Polar outer = tail_point(kTailEnd, 0);
    cairo_pattern_t* shade = cairo_pattern_create_linear(inner.x, inner.y, outer.x, outer.y);
    cairo_pattern_add_color_stop_rgb(shade, 0, 22 / 255.0, 137 / 255.0, 239 / 255.0);
    cairo_pattern_add_color_stop_rgb(shade, 1, 1, 1, 1);
    cairo_new_path(cr);
    add_outline(cr, mark.tail_outline);
    cairo_set_source(cr, shade);
    cairo_fill(cr);
    cairo_pattern_destroy(shade);
    cairo_destroy(cr);
    const bool written = cairo_surface_write_to_png(surface, file.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return written;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <resources/tray>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const std::string svg = mark_svg();
    auto mark = tallyfern::tray_icon::load_tray_mark_svg(svg);
    if (!mark) {
        std::fprintf(stderr, "the written mark does not load: %s\n", mark.error().c_str());
        return 1;
    }
    std::ofstream(folder / "tallyfern-tray.svg", std::ios::binary) << svg;
    if (!write_png(*mark, folder / "tallyfern-tray.png")) {
        std::fprintf(stderr, "tallyfern-tray.png could not be written\n");
        return 1;
    }
    return 0;
}
