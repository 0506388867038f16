#include "storage/locations.hpp"

namespace tallyfern::storage {

std::optional<std::filesystem::path> application_data_directory(
    const platform::KnownFolders& folders, std::string_view application_identifier) {
    auto roaming = folders.roaming_app_data();
    if (!roaming || application_identifier.empty()) {
        return std::nullopt;
    }
    return *roaming / std::filesystem::path(application_identifier);
}

std::filesystem::path database_file_path(const std::filesystem::path& data_directory) {
    return data_directory / "tallyfern.db";
}

std::filesystem::path pricing_cache_directory(const std::filesystem::path& data_directory) {
    return data_directory / "pricing";
}

}  // namespace tallyfern::storage
