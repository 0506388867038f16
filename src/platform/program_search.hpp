#pragma once

// Finding a program by name on a search path, for starting it without a shell.

#include <filesystem>
#include <optional>
#include <string_view>

namespace tallyfern::platform {

// The first `dir/name` over the ":"-separated entries of `search_path` that is an executable
// regular file (links followed). Only absolute entries are searched: an empty or relative entry
// would start a program of the working folder. Nothing when no entry holds one, or when `name`
// is empty or holds a "/".
std::optional<std::filesystem::path> find_program_on_path(std::string_view name,
                                                          std::string_view search_path);

}  // namespace tallyfern::platform
