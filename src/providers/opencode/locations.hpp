#pragma once

#include <filesystem>
#include <optional>

#include "platform/environment.hpp"

namespace tallyfern::providers::opencode {

// Where OpenCode keeps its data: the data directory and an optional single database named in
// OPENCODE_DB.
struct OpenCodeLocations {
    std::filesystem::path data_dir;
    std::optional<std::filesystem::path> database_override;
};

// The locations from the environment; never fails.
OpenCodeLocations opencode_data_dir(const platform::Environment& environment);

}  // namespace tallyfern::providers::opencode
