#include "app/process_entry.hpp"

// The headless sync runs before anything of the desktop application exists: no display, no
// session bus, no Qt object.
int main(int argc, char** argv) {
    if (const auto code = tallyfern::app::run_headless_sync(argc, argv)) {
        return *code;
    }
    return tallyfern::app::run_desktop_application(argc, argv);
}
