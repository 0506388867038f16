#include "updates/managed_install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/unique_fd.hpp"
#include "updates/semver.hpp"

namespace tallyfern::updates {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLinkTempName = ".current.tmp";

UpdateFailure failed(std::string text) {
    return UpdateFailure{UpdateFailureKind::Other, std::move(text)};
}

UpdateFailure failed_errno(std::string_view what, int error) {
    return failed(std::string(what) + ": " +
                  std::error_code(error, std::generic_category()).message());
}

using Fd = platform::UniqueFd;

struct ArchiveDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};

bool is_version_name(std::string_view name) {
    return name.find('/') == std::string_view::npos && parse_semantic_version(name).has_value();
}

constexpr std::string_view kPartialSuffix = ".partial";

// ".<version>.partial": the folder an install unpacks into before it is renamed.
bool is_partial_name(std::string_view name) {
    if (!name.starts_with('.') || !name.ends_with(kPartialSuffix)) {
        return false;
    }
    name.remove_prefix(1);
    name.remove_suffix(kPartialSuffix.size());
    return is_version_name(name);
}

// The parts of an entry name with "." parts and a trailing slash dropped; none for an absolute
// name, an empty part or "..".
std::optional<std::vector<std::string>> entry_parts(std::string_view name) {
    if (name.empty() || name.front() == '/') {
        return std::nullopt;
    }
    if (name.back() == '/') {
        name.remove_suffix(1);
    }
    std::vector<std::string> parts;
    while (true) {
        const auto slash = name.find('/');
        const std::string_view part = name.substr(0, slash);
        if (part.empty() || part == ".." || part.find('\0') != std::string_view::npos) {
            return std::nullopt;
        }
        if (part != ".") {
            parts.emplace_back(part);
        }
        if (slash == std::string_view::npos) {
            return parts;
        }
        name.remove_prefix(slash + 1);
    }
}

// The folder `parts` below `top`, made where missing; links are never followed.
std::expected<Fd, UpdateFailure> open_folder(int top, std::span<const std::string> parts) {
    Fd dir(::openat(top, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) {
        return std::unexpected(failed_errno("the update folder could not be opened", errno));
    }
    for (const auto& part : parts) {
        if (::mkdirat(dir.get(), part.c_str(), 0755) != 0 && errno != EEXIST) {
            return std::unexpected(failed_errno("an update folder could not be created", errno));
        }
        Fd next(::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) {
            return std::unexpected(failed_errno("an update folder could not be opened", errno));
        }
        dir = std::move(next);
    }
    return dir;
}

std::expected<void, UpdateFailure> write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(failed_errno("an update file could not be written", errno));
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return {};
}

std::expected<void, UpdateFailure> sync_folders(
    int top, const std::vector<std::vector<std::string>>& folders) {
    for (const auto& parts : folders) {
        auto dir = open_folder(top, parts);
        if (!dir) {
            return std::unexpected(dir.error());
        }
        if (::fsync(dir->get()) != 0) {
            return std::unexpected(failed_errno("an update folder could not be synced", errno));
        }
    }
    return {};
}

std::expected<void, UpdateFailure> write_entry_file(archive* reader, archive_entry* entry,
                                                    int parent, const std::string& name,
                                                    std::uint64_t& unpacked) {
    const mode_t mode = (archive_entry_perm(entry) & 0111) != 0 ? 0755 : 0644;
    Fd file(
        ::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!file.valid()) {
        return std::unexpected(failed_errno("an update file could not be created", errno));
    }
    if (::fchmod(file.get(), mode) != 0) {
        return std::unexpected(failed_errno("an update file's mode could not be set", errno));
    }
    // The entry's stated size bounds what it may unpack to, and is what must come out of it.
    const bool sized = archive_entry_size_is_set(entry) != 0;
    const la_int64_t size = archive_entry_size(entry);
    if (sized && (size < 0 || static_cast<std::uint64_t>(size) > kMaxUnpackedBytes - unpacked)) {
        return std::unexpected(failed("the update package unpacks to more than allowed"));
    }
    std::uint64_t written_bytes = 0;
    char buffer[64 * 1024];
    while (true) {
        const la_ssize_t read = archive_read_data(reader, buffer, sizeof(buffer));
        if (read < 0) {
            return std::unexpected(failed(std::string("the update package could not be read: ") +
                                          archive_error_string(reader)));
        }
        if (read == 0) {
            break;
        }
        unpacked += static_cast<std::uint64_t>(read);
        written_bytes += static_cast<std::uint64_t>(read);
        if (unpacked > kMaxUnpackedBytes) {
            return std::unexpected(failed("the update package unpacks to more than allowed"));
        }
        if (auto written = write_all(file.get(), buffer, static_cast<std::size_t>(read));
            !written) {
            return written;
        }
    }
    // A sparse entry that ends in a hole gives fewer bytes than it holds.
    if (sized && written_bytes != static_cast<std::uint64_t>(size)) {
        return std::unexpected(
            failed("the update package holds a file whose contents do not match its size"));
    }
    if (::fsync(file.get()) != 0) {
        return std::unexpected(failed_errno("an update file could not be synced", errno));
    }
    return {};
}

// Unpacks every entry of the gzip tarball below the folder `top`.
std::expected<void, UpdateFailure> unpack(std::span<const std::uint8_t> package, int top) {
    std::unique_ptr<archive, ArchiveDeleter> reader(archive_read_new());
    if (!reader || archive_read_support_filter_gzip(reader.get()) != ARCHIVE_OK ||
        archive_read_support_format_tar(reader.get()) != ARCHIVE_OK ||
        archive_read_open_memory(reader.get(), package.data(), package.size()) != ARCHIVE_OK) {
        return std::unexpected(failed("the update package is not a gzip tarball"));
    }
    std::vector<std::vector<std::string>> folders{{}};
    std::uint64_t unpacked = 0;
    while (true) {
        archive_entry* entry = nullptr;
        const int next = archive_read_next_header(reader.get(), &entry);
        if (next == ARCHIVE_EOF) {
            break;
        }
        if (next != ARCHIVE_OK) {
            const char* why = archive_error_string(reader.get());
            return std::unexpected(failed(std::string("the update package could not be read: ") +
                                          (why != nullptr ? why : "unknown error")));
        }
        if (archive_filter_code(reader.get(), 0) != ARCHIVE_FILTER_GZIP) {
            return std::unexpected(failed("the update package is not a gzip tarball"));
        }
        const char* raw_name = archive_entry_pathname(entry);
        const auto parts = raw_name != nullptr ? entry_parts(raw_name) : std::nullopt;
        const auto type = archive_entry_filetype(entry);
        const bool hard_link = archive_entry_hardlink(entry) != nullptr;
        if (!parts || hard_link || (type != AE_IFREG && type != AE_IFDIR) ||
            (parts->empty() && type != AE_IFDIR)) {
            return std::unexpected(
                failed("the update package holds an entry that is not a plain "
                       "file or folder with a relative name"));
        }
        if (parts->empty()) {
            continue;  // the package's own top folder
        }
        const std::span<const std::string> all(*parts);
        auto parent = open_folder(top, all.first(all.size() - 1));
        if (!parent) {
            return std::unexpected(parent.error());
        }
        if (type == AE_IFDIR) {
            auto made = open_folder(parent->get(), all.last(1));
            if (!made) {
                return std::unexpected(made.error());
            }
            folders.push_back(*parts);
            continue;
        }
        if (auto written =
                write_entry_file(reader.get(), entry, parent->get(), parts->back(), unpacked);
            !written) {
            return written;
        }
    }
    struct stat program {};
    if (::fstatat(top, std::string(kProgramFileName).c_str(), &program, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(program.st_mode)) {
        return std::unexpected(failed("the update package holds no gaugeway program"));
    }
    return sync_folders(top, folders);
}

void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

}  // namespace

std::optional<ManagedInstall> managed_install_of(const fs::path& executable) {
    const fs::path version_folder = executable.parent_path();
    const std::string version = version_folder.filename().string();
    if (executable.filename() != kProgramFileName || !is_version_name(version)) {
        return std::nullopt;
    }
    const fs::path root = version_folder.parent_path();
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(root / kCurrentLinkName, error))) {
        return std::nullopt;
    }
    return ManagedInstall{root, version};
}

fs::path launch_path_of(const fs::path& executable, const fs::path& fallback) {
    const auto install = managed_install_of(executable);
    return install ? install->launch_path() : fallback;
}

std::expected<void, UpdateFailure> install_package(std::span<const std::uint8_t> package,
                                                   const ManagedInstall& install,
                                                   std::string_view version) {
    const std::string name(version);
    if (!is_version_name(name) || name == install.running_version) {
        return std::unexpected(
            failed("the offered version cannot be installed beside the running one"));
    }
    Fd root(::open(install.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.valid()) {
        return std::unexpected(failed_errno("the install folder could not be opened", errno));
    }
    const std::string partial = "." + name + std::string(kPartialSuffix);
    remove_quietly(install.root / partial);
    if (::mkdirat(root.get(), partial.c_str(), 0755) != 0) {
        return std::unexpected(failed_errno("the update folder could not be created", errno));
    }
    auto unpacked = [&]() -> std::expected<void, UpdateFailure> {
        Fd top(
            ::openat(root.get(), partial.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!top.valid()) {
            return std::unexpected(failed_errno("the update folder could not be opened", errno));
        }
        return unpack(package, top.get());
    }();
    if (!unpacked) {
        remove_quietly(install.root / partial);
        return unpacked;
    }

    // A folder of this version left by an install that never switched over.
    std::error_code error;
    const fs::path target = install.root / name;
    if (fs::read_symlink(install.root / kCurrentLinkName, error) == fs::path(name)) {
        remove_quietly(install.root / partial);
        return std::unexpected(failed("the offered version is the one that starts already"));
    }
    remove_quietly(target);
    if (::renameat(root.get(), partial.c_str(), root.get(), name.c_str()) != 0) {
        const int why = errno;
        remove_quietly(install.root / partial);
        return std::unexpected(failed_errno("the new version could not be put in place", why));
    }
    const std::string link_temp(kLinkTempName);
    const std::string link(kCurrentLinkName);
    ::unlinkat(root.get(), link_temp.c_str(), 0);
    if (::fsync(root.get()) != 0 || ::symlinkat(name.c_str(), root.get(), link_temp.c_str()) != 0 ||
        ::renameat(root.get(), link_temp.c_str(), root.get(), link.c_str()) != 0) {
        const int why = errno;
        ::unlinkat(root.get(), link_temp.c_str(), 0);
        remove_quietly(target);
        return std::unexpected(failed_errno("the new version could not be made current", why));
    }
    (void)::fsync(root.get());

    std::vector<fs::path> superseded;
    fs::directory_iterator entries(install.root, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const fs::directory_entry& entry = *entries;
        const std::string other = entry.path().filename().string();
        std::error_code ignored;
        // Older versions, and what interrupted installs of any version left unpacked.
        const bool stale =
            (other != name && other != install.running_version && is_version_name(other)) ||
            is_partial_name(other);
        if (stale && !entry.is_symlink(ignored) && entry.is_directory(ignored)) {
            superseded.push_back(entry.path());
        }
    }
    for (const auto& path : superseded) {
        remove_quietly(path);
    }
    return {};
}

}  // namespace tallyfern::updates
