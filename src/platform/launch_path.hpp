#pragma once

#include <filesystem>

namespace tallyfern::platform {

// The executable that launch at login starts: the `gaugeway` program beside the running one.
std::filesystem::path program_launch_path();

}  // namespace tallyfern::platform
