#pragma once

// The comparable record of one Claude login candidate: where it was read and a fingerprint of
// what was read. The Claude provider compares the lists taken before and after a refresh to
// notice that the login changed meanwhile.

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <variant>

namespace tallyfern::providers::claude {

struct ClaudeCredentialFile {
    std::filesystem::path path;
};
struct ClaudeCredentialStoreItem {
    std::string service;
    std::string account;
};
struct ClaudeCredentialEnvironment {};

using ClaudeCredentialOrigin =
    std::variant<ClaudeCredentialFile, ClaudeCredentialStoreItem, ClaudeCredentialEnvironment>;

struct ClaudeCredentialSource {
    ClaudeCredentialOrigin origin;
    std::array<std::uint8_t, 32> stamp{};
};

// Whether two paths name the same file, component by component: equal text, or the same
// components after splitting at "/" and "\" (repeated separators and "." steps ignored).
bool credential_paths_equal(const std::filesystem::path& a, const std::filesystem::path& b);

// Element by element: the same origin kind, equal origins (paths by components, store items by
// exact service and account), and equal stamps. Lists of different lengths are not equal.
bool claude_credential_sources_equal(std::span<const ClaudeCredentialSource> a,
                                     std::span<const ClaudeCredentialSource> b);

}  // namespace tallyfern::providers::claude
