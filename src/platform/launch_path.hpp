#pragma once

#include <filesystem>
#include <optional>

namespace tallyfern::platform {

// The running program's own file (links resolved), or nothing when the system cannot tell.
std::optional<std::filesystem::path> running_program();

// The executable that launch at login starts: the `gaugeway` program beside the running one.
std::filesystem::path program_launch_path();

}  // namespace tallyfern::platform
