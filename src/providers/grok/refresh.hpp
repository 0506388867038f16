#pragma once

// Refreshing a login candidate with its refresh token, and writing the rotated tokens back into
// the auth file so that the Grok CLI and later fetches go on with them.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/provider_error_enums.hpp"
#include "model/timestamp.hpp"
#include "providers/grok/client.hpp"
#include "providers/grok/credentials.hpp"

namespace tallyfern::providers::grok {

inline constexpr std::string_view kGrokWriteBackWarning =
    "The refreshed Grok login is active for this session but could not be saved.";
// Logged when a login needs the client id setting and it is empty.
inline constexpr std::string_view kGrokNoClientIdSentence =
    "token refresh skipped: the login names no OAuth client id and GROK_OAUTH_CLIENT_ID is not "
    "set";

// The refresh token to send: `refresh_token`, else `refresh`, trimmed; none when both are blank.
std::optional<std::string> grok_refresh_token(const GrokAuthEntry& entry);
// The client id to refresh with: `oidc_client_id`, else the part of the entry name after its last
// "::", trimmed; else `fallback` (the GROK_OAUTH_CLIENT_ID setting).
std::string grok_refresh_client_id(const GrokCredentialCandidate& candidate,
                                   std::string_view fallback);

// Sets the member to the text when there is one; none leaves the object as it is.
void json_map_insert_optional_string(nlohmann::json& object, const std::string& name,
                                     const std::optional<std::string>& text);

// The auth file written as the Grok CLI reads it: members sorted, two spaces of indent, a final
// line feed.
std::string grok_auth_document_text(const nlohmann::json& document);

// Writes the candidate's entry into the auth file at `path` (re-read first) through a private
// temporary file renamed over it. A link or another non-regular file under the name is never
// written through. On failure: the ERROR line, the warning appended, false.
bool write_grok_candidate(const std::filesystem::path& path, GrokCredentialCandidate& candidate,
                          std::vector<std::string>& warnings);

// Refreshes the candidate's tokens in place and writes them back (a failed write only warns).
// Expired without a refresh token or without a client id (nothing is sent then); the request's
// own failure otherwise. The candidate is left as
// it was on failure.
[[nodiscard]] std::expected<void, GrokError> refresh_grok_credentials(
    const GrokClient& client, std::string_view default_client_id,
    const std::filesystem::path& auth_path, GrokCredentialCandidate& candidate, Timestamp now,
    std::vector<std::string>& warnings);

}  // namespace tallyfern::providers::grok
