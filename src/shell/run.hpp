#pragma once

// The process entry of the program: the headless sync, or the desktop application until it
// asks to exit.

#include "app/provider_construction.hpp"

namespace tallyfern::shell {

struct RunOptions {
    app::ProviderConstructors constructors = app::builtin_provider_constructors();
};

// Returns the process's exit code.
int start_app(int argc, char** argv, RunOptions options = {});

}  // namespace tallyfern::shell
