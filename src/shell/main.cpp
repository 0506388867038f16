#include "shell/run.hpp"

// The headless sync runs before anything of the desktop application exists: no display, no
// session bus, no Qt object.
int main(int argc, char** argv) {
    return tallyfern::shell::start_app(argc, argv);
}
