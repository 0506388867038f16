#pragma once

// A vector outline in view-box units: move, line, cubic-curve and close steps.

#include <vector>

namespace tallyfern::tray_icon {

enum class OutlineVerb { Move, Line, Cubic, Close };

struct OutlinePoint {
    float x = 0;
    float y = 0;

    friend bool operator==(const OutlinePoint&, const OutlinePoint&) = default;
};

struct Outline {
    // One verb per step; a move and a line take one point, a cubic three, a close none.
    std::vector<OutlineVerb> verbs;
    std::vector<OutlinePoint> points;

    void move_to(float x, float y);
    void line_to(float x, float y);
    void cubic_to(float x1, float y1, float x2, float y2, float x, float y);
    void close();

    friend bool operator==(const Outline&, const Outline&) = default;
};

}  // namespace tallyfern::tray_icon
