#pragma once

// The program's own install form: `<root>/<version>/` folders, one per installed version, and
// the link `<root>/current` to the one that starts. A package is a gzip tarball of the new
// version's folder contents; it is unpacked beside the others and switched to atomically.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "updates/update_failure.hpp"

namespace tallyfern::updates {

inline constexpr std::string_view kProgramFileName = "gaugeway";
inline constexpr std::string_view kCurrentLinkName = "current";
inline constexpr std::string_view kTarballBundleType = "tarball";
// The most that a package may unpack to.
inline constexpr std::uint64_t kMaxUnpackedBytes = std::uint64_t{1} << 30;

struct ManagedInstall {
    std::filesystem::path root;
    // The version folder the running program came from.
    std::string running_version;

    // <root>/current/gaugeway: what the autostart entry and a restart start.
    std::filesystem::path launch_path() const { return root / kCurrentLinkName / kProgramFileName; }
};

// The managed install of the program at `executable` (a resolved path): it lies in
// `<root>/<version>/` with a semantic version as folder name, and `<root>/current` is a link.
std::optional<ManagedInstall> managed_install_of(const std::filesystem::path& executable);

// What the autostart entry and a restart start for the program at `executable`: the managed
// install's `<root>/current/gaugeway`, else `fallback`.
std::filesystem::path launch_path_of(const std::filesystem::path& executable,
                                     const std::filesystem::path& fallback);

// Unpacks the package into `<root>/.<version>.partial` (regular files and folders only,
// relative names, modes 0755 or 0644, at most kMaxUnpackedBytes, a `gaugeway` program at its
// top), syncs it, renames it to `<root>/<version>`, points `current` at it with an atomic rename
// and removes the versions other than the new and the running one, and the partial folders
// that interrupted installs left. A file entry must unpack to exactly its stated size (a sparse
// entry ending in a hole does not). Any failure before the switch leaves every version and
// `current` as they were and nothing of the new one.
[[nodiscard]] std::expected<void, UpdateFailure> install_package(
    std::span<const std::uint8_t> package, const ManagedInstall& install, std::string_view version);

}  // namespace tallyfern::updates
