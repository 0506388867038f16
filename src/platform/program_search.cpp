#include "platform/program_search.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace tallyfern::platform {

std::optional<std::filesystem::path> find_program_on_path(std::string_view name,
                                                          std::string_view search_path) {
    if (name.empty() || name.find('/') != std::string_view::npos) {
        return std::nullopt;
    }
    std::size_t start = 0;
    while (start <= search_path.size()) {
        std::size_t end = search_path.find(':', start);
        if (end == std::string_view::npos) {
            end = search_path.size();
        }
        const std::string_view entry = search_path.substr(start, end - start);
        start = end + 1;
        if (entry.empty() || entry.front() != '/') {
            continue;
        }
        std::filesystem::path candidate = std::filesystem::path(entry) / std::string(name);
        struct stat info {};
        if (::stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            continue;
        }
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

}  // namespace tallyfern::platform
