#include "platform/known_folders.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace tallyfern::platform {

std::error_code create_private_directories(const std::filesystem::path& path) {
    if (path.empty()) {
        return {};
    }
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        return {};
    }
    const std::filesystem::path parent = path.parent_path();
    if (!parent.empty() && parent != path) {
        if (auto parent_error = create_private_directories(parent)) {
            return parent_error;
        }
    }
    if (::mkdir(path.c_str(), 0700) != 0) {
        const int error = errno;
        if (error == EEXIST && std::filesystem::is_directory(path, ec)) {
            return {};
        }
        return std::error_code(error, std::generic_category());
    }
    // mkdir's mode passes through the umask; make sure the owner keeps full access.
    ::chmod(path.c_str(), 0700);
    return {};
}

}  // namespace tallyfern::platform
