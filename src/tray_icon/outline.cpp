#include "tray_icon/outline.hpp"

namespace tallyfern::tray_icon {

void Outline::move_to(float x, float y) {
    verbs.push_back(OutlineVerb::Move);
    points.push_back({x, y});
}

void Outline::line_to(float x, float y) {
    verbs.push_back(OutlineVerb::Line);
    points.push_back({x, y});
}

void Outline::cubic_to(float x1, float y1, float x2, float y2, float x, float y) {
    verbs.push_back(OutlineVerb::Cubic);
    points.push_back({x1, y1});
    points.push_back({x2, y2});
    points.push_back({x, y});
}

void Outline::close() {
    verbs.push_back(OutlineVerb::Close);
}

}  // namespace tallyfern::tray_icon
