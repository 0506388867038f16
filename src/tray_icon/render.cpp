#include "tray_icon/render.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <mutex>

#include <cairo.h>

#include "tray_icon/builtin_resources.hpp"
#include "tray_icon/cairo_image.hpp"
#include "tray_icon/tray_mark.hpp"

namespace tallyfern::tray_icon {
namespace {

struct Colour {
    double r, g, b, a;
};

constexpr Colour rgba(int r, int g, int b, int a) {
    return {r / 255.0, g / 255.0, b / 255.0, a / 255.0};
}

constexpr Colour kTrack = rgba(142, 142, 147, 150);
constexpr Colour kBlue = rgba(22, 137, 239, 255);
constexpr Colour kAmber = rgba(240, 195, 60, 255);
constexpr Colour kRed = rgba(227, 72, 63, 255);

// Canvas pixels per view-box unit.
constexpr float kScale = 32.0f / 24.0f;
// The pie mask's centre and radius in canvas pixels, beyond every corner of the canvas.
constexpr float kMaskCentre = 16.0f;
constexpr float kMaskRadius = 48.0f;

double clamp_fraction(double value) {
    return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
}

Colour status_colour(double remaining) {
    if (remaining >= 0.6) {
        return kBlue;
    }
    return remaining > 0.2 ? kAmber : kRed;
}

const TrayMark& tray_mark() {
    static std::once_flag once;
    static const TrayMark* mark = nullptr;
    // Kept for the life of the process.
    std::call_once(once, [] { mark = new TrayMark(require_tray_mark(builtin_tray_mark_svg())); });
    return *mark;
}

void add_outline(cairo_t* cr, const Outline& outline) {
    std::size_t p = 0;
    for (const OutlineVerb verb : outline.verbs) {
        switch (verb) {
            case OutlineVerb::Move:
                cairo_move_to(cr, outline.points[p].x, outline.points[p].y);
                p += 1;
                break;
            case OutlineVerb::Line:
                cairo_line_to(cr, outline.points[p].x, outline.points[p].y);
                p += 1;
                break;
            case OutlineVerb::Cubic:
                cairo_curve_to(cr, outline.points[p].x, outline.points[p].y,
                               outline.points[p + 1].x, outline.points[p + 1].y,
                               outline.points[p + 2].x, outline.points[p + 2].y);
                p += 3;
                break;
            case OutlineVerb::Close:
                cairo_close_path(cr);
                break;
        }
    }
}

void fill_outlines(cairo_t* cr, const std::vector<const Outline*>& outlines, Colour colour) {
    cairo_save(cr);
    cairo_scale(cr, kScale, kScale);
    cairo_set_source_rgba(cr, colour.r, colour.g, colour.b, colour.a);
    for (const Outline* outline : outlines) {
        cairo_new_path(cr);
        add_outline(cr, *outline);
        cairo_fill(cr);
    }
    cairo_restore(cr);
}

std::vector<const Outline*> pointers(const std::vector<Outline>& outlines) {
    std::vector<const Outline*> out;
    for (const Outline& outline : outlines) {
        out.push_back(&outline);
    }
    return out;
}

// The wedge from the tail's diagonal, clockwise over the share `fill` of a turn.
cairo_surface_t* pie_mask(double fill) {
    cairo_surface_t* mask =
        cairo_image_surface_create(CAIRO_FORMAT_A8, kTrayIconSize, kTrayIconSize);
    [[maybe_unused]] const bool valid = cairo_surface_status(mask) == CAIRO_STATUS_SUCCESS;
    assert(valid && "tray mask dimensions are valid");
    const float f = static_cast<float>(fill);
    if (f == 0.0f) {
        return mask;
    }
    constexpr float kTurn = 6.2831855f;
    constexpr float kStart = 0.7853982f;
    const float sweep = f * kTurn;
    const auto steps = std::max(1u, static_cast<unsigned>(std::ceil(f * 192.0f)));
    cairo_t* cr = cairo_create(mask);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
    cairo_move_to(cr, kMaskCentre, kMaskCentre);
    cairo_line_to(cr, kMaskCentre + kMaskRadius * std::cos(kStart),
                  kMaskCentre + kMaskRadius * std::sin(kStart));
    for (unsigned i = 1; i <= steps; ++i) {
        const float angle = static_cast<float>(i) / static_cast<float>(steps) * sweep + kStart;
        cairo_line_to(cr, kMaskCentre + kMaskRadius * std::cos(angle),
                      kMaskCentre + kMaskRadius * std::sin(angle));
    }
    cairo_close_path(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_flush(mask);
    return mask;
}

}  // namespace

TrayIconImage render_tray_icon(double fill, double remaining) {
    const double shown = clamp_fraction(fill);
    const Colour status = status_colour(clamp_fraction(remaining));
    const TrayMark& mark = tray_mark();

    cairo_surface_t* canvas =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kTrayIconSize, kTrayIconSize);
    [[maybe_unused]] const bool valid = cairo_surface_status(canvas) == CAIRO_STATUS_SUCCESS;
    assert(valid && "tray icon dimensions are valid");
    cairo_t* cr = cairo_create(canvas);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);

    fill_outlines(cr, pointers(mark.track_outlines), kTrack);
    if (shown >= 1.0) {
        fill_outlines(cr, pointers(mark.fill_outlines), status);
    } else if (shown > 0.0) {
        cairo_surface_t* mask = pie_mask(shown);
        cairo_push_group(cr);
        fill_outlines(cr, pointers(mark.fill_outlines), status);
        cairo_pop_group_to_source(cr);
        cairo_mask_surface(cr, mask, 0, 0);
        cairo_surface_destroy(mask);
    }
    fill_outlines(cr, {&mark.tail_outline}, status);

    cairo_destroy(cr);
    TrayIconImage image = straight_rgba(canvas);
    cairo_surface_destroy(canvas);
    return image;
}

}  // namespace tallyfern::tray_icon
