#include "display.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>

namespace tallyfern::bench {

Display::Display(const std::string& name) {
    connection_ = xcb_connect(name.c_str(), nullptr);
    if (xcb_connection_has_error(connection_) != 0) {
        xcb_disconnect(connection_);
        connection_ = nullptr;
        return;
    }
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
}

Display::~Display() {
    if (connection_ != nullptr) {
        xcb_disconnect(connection_);
    }
}

xcb_atom_t Display::atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t a = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return a;
}

bool Display::has_owner(const char* selection) {
    auto* reply = xcb_get_selection_owner_reply(
        connection_, xcb_get_selection_owner(connection_, atom(selection)), nullptr);
    const bool owned = reply != nullptr && reply->owner != XCB_WINDOW_NONE;
    std::free(reply);
    return owned;
}

bool Display::has_window_manager() {
    auto* reply = xcb_get_property_reply(
        connection_,
        xcb_get_property(connection_, 0, root_, atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW,
                         0, 1),
        nullptr);
    const bool found = reply != nullptr && xcb_get_property_value_length(reply) == 4;
    std::free(reply);
    return found;
}

std::vector<Display::Window> Display::windows() {
    std::vector<Window> all;
    walk(root_, 0, 0, false, all);
    return all;
}

std::size_t Display::colours(const Window& w) {
    auto* reply = xcb_get_image_reply(
        connection_,
        xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, w.id, 0, 0, w.width, w.height, ~0U),
        nullptr);
    if (reply == nullptr) {
        return 0;
    }
    const auto* data = xcb_get_image_data(reply);
    const int length = xcb_get_image_data_length(reply);
    std::set<std::uint32_t> seen;
    for (int i = 0; i + 4 <= length && seen.size() < 64; i += 4) {
        std::uint32_t pixel = 0;
        std::memcpy(&pixel, data + i, 4);
        seen.insert(pixel & 0xffffffU);
    }
    std::free(reply);
    return seen.size();
}

std::string Display::text_property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
    auto* reply = xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, property, type, 0, 256), nullptr);
    std::string text;
    if (reply != nullptr) {
        text.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                    xcb_get_property_value_length(reply));
    }
    std::free(reply);
    return text;
}

void Display::walk(xcb_window_t parent, int x0, int y0, bool in_tray, std::vector<Window>& all) {
    auto* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, parent), nullptr);
    if (tree == nullptr) {
        return;
    }
    const xcb_window_t* children = xcb_query_tree_children(tree);
    const int count = xcb_query_tree_children_length(tree);
    for (int i = 0; i < count; ++i) {
        Window w;
        w.id = children[i];
        auto* geometry =
            xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, w.id), nullptr);
        auto* attributes = xcb_get_window_attributes_reply(
            connection_, xcb_get_window_attributes(connection_, w.id), nullptr);
        if (geometry == nullptr || attributes == nullptr) {
            std::free(geometry);
            std::free(attributes);
            continue;
        }
        w.x = x0 + geometry->x;
        w.y = y0 + geometry->y;
        w.width = geometry->width;
        w.height = geometry->height;
        w.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(geometry);
        std::free(attributes);
        const std::string cls = text_property(w.id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
        w.instance = cls.substr(0, cls.find('\0'));
        w.name = text_property(w.id, XCB_ATOM_WM_NAME, XCB_ATOM_ANY);
        w.in_tray = in_tray;
        all.push_back(w);
        walk(w.id, w.x, w.y, in_tray || w.instance == "panel", all);
    }
    std::free(tree);
}

}  // namespace tallyfern::bench
