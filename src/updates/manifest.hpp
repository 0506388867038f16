#pragma once

// The release manifest the update feed answers with, and the package entry for this copy.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "updates/semver.hpp"
#include "updates/update_failure.hpp"

namespace tallyfern::updates {

inline constexpr std::size_t kMaxManifestBytes = 1024 * 1024;

struct ReleasePackage {
    std::string url;
    std::string signature;  // base64 of the minisign signature file
};

struct ReleaseManifest {
    std::string version;
    SemanticVersion semantic_version;
    std::optional<std::string> notes;
    // Keyed by platform ("linux-x86_64-tarball"), or the top-level fields.
    std::optional<std::string> platforms_json;
    std::optional<std::string> url;
    std::optional<std::string> signature;
};

// The manifest in a feed's answer body. Fails (kind Other) when the body is over 1 MiB, not a
// JSON object, has no semantic `version`, a `pub_date` that is not RFC 3339, or mistyped keys;
// a body that is not JSON at all fails as a transport failure.
[[nodiscard]] std::expected<ReleaseManifest, UpdateFailure> parse_release_manifest(
    std::string_view body);

// The package for target-arch-bundle, then target-arch, or the top-level fields.
[[nodiscard]] std::expected<ReleasePackage, UpdateFailure> select_release_package(
    const ReleaseManifest& manifest, std::string_view target, std::string_view arch,
    std::string_view bundle_type);

}  // namespace tallyfern::updates
