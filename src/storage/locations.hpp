#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/known_folders.hpp"

namespace tallyfern::storage {

// The per-user application data directory: the roaming application data joined with the
// application identifier. Nothing when the platform names no such folder; there is no fallback
// to a shared folder.
std::optional<std::filesystem::path> application_data_directory(
    const platform::KnownFolders& folders, std::string_view application_identifier);

// The database file in the application data directory: "tallyfern.db".
std::filesystem::path database_file_path(const std::filesystem::path& data_directory);

// The price cache folder beside it: "pricing".
std::filesystem::path pricing_cache_directory(const std::filesystem::path& data_directory);

}  // namespace tallyfern::storage
