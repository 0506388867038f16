#pragma once

// The address of the OAuth usage endpoint below an API base, checked before any token is sent
// there: https, or plain http to a loopback host only.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "model/provider_error_enums.hpp"

namespace tallyfern::providers::claude {

struct ClaudeUsageUrl {
    std::string url;     // the whole address, as libcurl writes it
    std::string scheme;  // "https" or "http"
    std::string host;    // as written (letter case kept), IPv6 in brackets
    std::uint16_t port = 0;

    friend bool operator==(const ClaudeUsageUrl&, const ClaudeUsageUrl&) = default;
};

// Whether a host is "localhost" (any letter case), an IPv4 address in 127.0.0.0/8 or ::1
// (brackets ignored).
bool is_claude_loopback_host(std::string_view host);

// Trailing "/" removed, parsed as an absolute URL without user, password, query or fragment,
// https or loopback http, then "api/oauth/usage" appended to its path. InvalidOAuthUrl else.
[[nodiscard]] std::expected<ClaudeUsageUrl, ClaudeError> claude_oauth_usage_url(
    std::string_view api_base);

}  // namespace tallyfern::providers::claude
