#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace tallyfern::platform {

// The bytes of a regular file, read whole. The file is opened without blocking, so a named pipe
// put in its place cannot hang the caller; anything but a regular file, a file larger than
// `max_bytes` (also one that grows past it while being read) and a read failure give nothing.
std::optional<std::string> read_regular_file(const std::filesystem::path& path,
                                             std::size_t max_bytes);

}  // namespace tallyfern::platform
