#pragma once

// The benchmark's X display through xcb: selection owners, the window manager, the window tree
// and how many colours a window shows.

#include <xcb/xcb.h>

#include <cstddef>
#include <string>
#include <vector>

namespace tallyfern::bench {

class Display {
  public:
    explicit Display(const std::string& name);
    ~Display();
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    bool ok() const { return connection_ != nullptr; }

    xcb_atom_t atom(const char* name);
    bool has_owner(const char* selection);
    bool has_window_manager();

    struct Window {
        xcb_window_t id = XCB_WINDOW_NONE;
        std::string instance;
        std::string name;
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        bool viewable = false;
        bool in_tray = false;
    };

    // Every window below the root with its class instance, name, root position and map state;
    // `in_tray` for those inside the tray host's panel (class instance "panel").
    std::vector<Window> windows();

    // How many different pixel values the window shows; 0 when it cannot be read.
    std::size_t colours(const Window& w);

  private:
    std::string text_property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type);
    void walk(xcb_window_t parent, int x0, int y0, bool in_tray, std::vector<Window>& all);

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = XCB_WINDOW_NONE;
};

}  // namespace tallyfern::bench
