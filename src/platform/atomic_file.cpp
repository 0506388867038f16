#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "platform/known_folders.hpp"

namespace tallyfern::platform {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() {
    return std::error_code(errno, std::generic_category());
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// The writer's temporary names: ".tmp" and the six characters mkostemp puts in.
constexpr std::string_view kTempPrefix = ".tmp";
constexpr std::size_t kTempNameBytes = 10;
// A temporary file this old was left by a writer that died before its rename.
constexpr std::chrono::minutes kStaleTempAge{10};

bool is_temp_name(std::string_view name) {
    if (name.size() != kTempNameBytes || !name.starts_with(kTempPrefix)) {
        return false;
    }
    for (char c : name.substr(kTempPrefix.size())) {
        const bool alnum =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum) {
            return false;
        }
    }
    return true;
}

// Removes temporary files of this writer that a killed process left in the folder. Young ones
// may belong to a writer still at work and stay.
void remove_stale_temp_files(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        return;
    }
    const auto now = std::chrono::system_clock::now();
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) {
            return;
        }
        const fs::path& path = it->path();
        if (!is_temp_name(path.filename().native())) {
            continue;
        }
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
            info.st_uid != ::geteuid()) {
            continue;
        }
        const auto modified =
            std::chrono::system_clock::time_point(std::chrono::seconds(info.st_mtim.tv_sec));
        if (now - modified >= kStaleTempAge) {
            ::unlink(path.c_str());
        }
    }
}

// Makes a rename in the folder durable; a folder that cannot be synced is left as it is.
void sync_folder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    ::fsync(fd);
    ::close(fd);
}
// Removes a temporary file that was not moved into place, then closes its handle.
void drop_pending_temp_file(int fd, const fs::path& path) {
    ::unlink(path.c_str());
    ::close(fd);
}

}  // namespace

std::error_code write_file_atomically(const fs::path& target, std::string_view bytes) {
    const fs::path parent = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    if (const std::error_code error = create_private_directories(parent)) {
        return error;
    }
    remove_stale_temp_files(parent);
    std::string temp = (parent / ".tmpXXXXXX").string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        return last_error();
    }
    if (!write_all(fd, bytes) || ::fsync(fd) != 0) {
        const std::error_code error = last_error();
        drop_pending_temp_file(fd, temp);
        return error;
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const std::error_code error = last_error();
        drop_pending_temp_file(fd, temp);
        return error;
    }
    ::close(fd);
    sync_folder(parent);
    return {};
}

}  // namespace tallyfern::platform
