#pragma once

// The restart after an installed update.

#include <filesystem>

#include "shell/single_instance.hpp"

namespace tallyfern::shell {

// Stops being the running instance so that the new program can claim it, starts the program at
// `launch_path` detached and without arguments, and ends the event loop with status 0. Runs on
// the event loop's thread.
void restart_into(SingleInstance& instance, const std::filesystem::path& launch_path);

}  // namespace tallyfern::shell
