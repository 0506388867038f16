#pragma once

// Semantic versions and their order: major, minor, patch, then pre-release (a version
// without one ranks above its pre-releases), then build metadata (none ranks lowest).

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallyfern::updates {

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;
    std::vector<std::string> build;
};

// The version, or none when the text is not a semantic version ("1.2.3-rc.1+build.5").
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

std::strong_ordering compare(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace tallyfern::updates
