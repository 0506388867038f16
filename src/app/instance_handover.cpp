#include "app/instance_handover.hpp"

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <system_error>

namespace tallyfern::app {

std::expected<std::filesystem::path, std::string> instance_socket_path(
    const platform::Environment& environment, const platform::KnownFolders& folders,
    std::string_view identifier) {
    std::filesystem::path folder;
    if (const auto runtime = environment.get("XDG_RUNTIME_DIR");
        runtime && std::filesystem::path(*runtime).is_absolute()) {
        folder = std::filesystem::path(*runtime) / identifier;
    } else if (const auto state = folders.local_app_data()) {
        folder = *state / identifier;
    } else {
        return std::unexpected(std::string("no private folder for the instance socket is known"));
    }
    std::filesystem::path path = folder / "instance";
    if (path.native().size() >= sizeof(sockaddr_un{}.sun_path)) {
        return std::unexpected(std::string("the instance socket path is too long"));
    }
    return path;
}

std::expected<void, std::string> prepare_instance_folder(const std::filesystem::path& socket_path) {
    const std::filesystem::path folder = socket_path.parent_path();
    if (const std::error_code error = platform::create_private_directories(folder); error) {
        return std::unexpected("the instance folder could not be created: " + error.message());
    }
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return std::unexpected(std::string("the instance folder is not a folder"));
    }
    if (info.st_uid != ::geteuid()) {
        return std::unexpected(std::string("the instance folder belongs to another user"));
    }
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0 && ::chmod(folder.c_str(), S_IRWXU) != 0) {
        return std::unexpected(std::string("the instance folder could not be made private"));
    }
    return {};
}

bool is_handover_message(std::string_view bytes) {
    return bytes == kHandoverMessage;
}

}  // namespace tallyfern::app
