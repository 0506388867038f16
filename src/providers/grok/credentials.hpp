#pragma once

// The Grok CLI's auth file as login candidates, and when their access tokens expire.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/grok_auth_entry.hpp"
#include "model/provider_error_enums.hpp"
#include "model/timestamp.hpp"

namespace tallyfern::providers::grok {

struct GrokCredentialCandidate {
    std::string name;
    std::string access_token;  // the entry's `key`, trimmed
    GrokAuthEntry entry;       // as read, untrimmed
    nlohmann::json auth_document;
};

// The usable entries in ascending name order. NotLoggedIn when the path is not a regular file
// (a link is never followed), InvalidAuth when it does not read as a JSON object or holds no
// entry with an access token free of blanks and control characters.
[[nodiscard]] std::expected<std::vector<GrokCredentialCandidate>, GrokError> load_grok_auth_entries(
    const std::filesystem::path& path);

// `expires_at`, else `expires`, when not blank and readable as an RFC 3339 date-time.
std::optional<Timestamp> grok_stored_expiry(const GrokAuthEntry& entry);

// The `exp` claim of a JWT's payload (base64url unpadded, else canonically padded).
std::optional<Timestamp> jwt_expiry_claim(std::string_view token);

// Whole seconds since the epoch as a timestamp, when inside the supported date range.
std::optional<Timestamp> timestamp_in_range(double seconds);

}  // namespace tallyfern::providers::grok
