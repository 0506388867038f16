#include "providers/claude/credential_source.hpp"

#include <string_view>
#include <vector>

namespace tallyfern::providers::claude {
namespace {

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// The components of a path written with either separator: an optional drive prefix ("C:"), a
// root marker when the path starts at a separator, then the named steps.
std::vector<std::string_view> path_components(std::string_view text) {
    std::vector<std::string_view> components;
    if (text.size() >= 2 && text[1] == ':' &&
        ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'))) {
        components.push_back(text.substr(0, 2));
        text.remove_prefix(2);
    }
    if (!text.empty() && is_separator(text.front())) {
        components.push_back("/");
    }
    std::size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && is_separator(text[pos])) {
            ++pos;
        }
        const std::size_t start = pos;
        while (pos < text.size() && !is_separator(text[pos])) {
            ++pos;
        }
        const std::string_view step = text.substr(start, pos - start);
        if (step.empty()) {
            continue;
        }
        // A "." step means nothing, except as the first step of a relative path.
        if (step == "." && !components.empty()) {
            continue;
        }
        components.push_back(step);
    }
    return components;
}

bool origins_equal(const ClaudeCredentialOrigin& a, const ClaudeCredentialOrigin& b) {
    if (a.index() != b.index()) {
        return false;
    }
    if (const auto* file = std::get_if<ClaudeCredentialFile>(&a)) {
        return credential_paths_equal(file->path, std::get<ClaudeCredentialFile>(b).path);
    }
    if (const auto* item = std::get_if<ClaudeCredentialStoreItem>(&a)) {
        const auto& other = std::get<ClaudeCredentialStoreItem>(b);
        return item->service == other.service && item->account == other.account;
    }
    return true;
}

}  // namespace

bool credential_paths_equal(const std::filesystem::path& a, const std::filesystem::path& b) {
    const std::string& text_a = a.native();
    const std::string& text_b = b.native();
    return text_a == text_b || path_components(text_a) == path_components(text_b);
}

bool claude_credential_sources_equal(std::span<const ClaudeCredentialSource> a,
                                     std::span<const ClaudeCredentialSource> b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!origins_equal(a[i].origin, b[i].origin) || a[i].stamp != b[i].stamp) {
            return false;
        }
    }
    return true;
}

}  // namespace tallyfern::providers::claude
