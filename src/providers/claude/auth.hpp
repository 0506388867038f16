#pragma once

// The Claude logins the Claude CLI keeps: its credentials file, its credential-store item and
// the CLAUDE_CODE_OAUTH_TOKEN variable. Everything is read fresh on every call and never
// written; tokens are wiped when the records holding them go.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "providers/claude/credential_source.hpp"
#include "providers/claude/endpoint.hpp"

namespace tallyfern::providers::claude {

// The subscription login of a credentials document. Each member is optional; null is absent.
struct ClaudeOAuth {
    std::optional<std::string> access_token;  // as stored; callers trim it before use
    std::optional<std::string> refresh_token;
    std::optional<double> expires_at;
    std::optional<std::string> subscription_type;
    std::optional<std::string> rate_limit_tier;
    std::optional<std::vector<std::string>> scopes;

    ClaudeOAuth() = default;
    ClaudeOAuth(const ClaudeOAuth&) = default;
    ClaudeOAuth& operator=(const ClaudeOAuth&) = default;
    ClaudeOAuth(ClaudeOAuth&&) noexcept = default;
    ClaudeOAuth& operator=(ClaudeOAuth&&) noexcept = default;
    ~ClaudeOAuth();

    friend bool operator==(const ClaudeOAuth&, const ClaudeOAuth&) = default;
};

// The credentials document: only `claudeAiOauth` is read.
struct ClaudeCredentialsFile {
    std::optional<ClaudeOAuth> claude_ai_oauth;
};

// The login the CLI uses without special setup.
struct ClaudeDefaultLogin {};
// An extra account's configuration folder, and the text its store item name is made from.
struct ClaudeAccountLogin {
    std::filesystem::path config_dir;
    std::string config_dir_text;
};
using ClaudeLoginLocation = std::variant<ClaudeDefaultLogin, ClaudeAccountLogin>;

struct ClaudeLoginCandidate {
    ClaudeOAuth oauth;
    ClaudeCredentialOrigin origin;
    bool from_environment = false;  // built from CLAUDE_CODE_OAUTH_TOKEN
};

// Reads a credential blob: the JSON document, else the document as hexadecimal text (valid
// UTF-8, blanks around it allowed, an even number of digits). Nothing when neither reads, a
// member is repeated or of the wrong type.
std::optional<ClaudeCredentialsFile> read_claude_credentials_blob(std::string_view blob);

// The login of a blob: a `claudeAiOauth` whose access token is not blank.
std::optional<ClaudeOAuth> claude_login_from_blob(std::string_view blob);

// At most one CLI login (the credentials file, else the first store item that holds one) and,
// for the default location with CLAUDE_CODE_OAUTH_TOKEN set, the environment candidate last
// after the scope rule. Never fails: what does not read is no candidate.
std::vector<ClaudeLoginCandidate> load_claude_credentials(const ClaudeLoginLocation& location,
                                                          const ClaudeAuthSettings& settings = {});

// Keeps the candidates not from the environment whose scopes are absent, empty or hold
// "user:profile".
std::vector<ClaudeLoginCandidate> claude_check_profile_scope(
    std::vector<ClaudeLoginCandidate> candidates);

bool claude_has_credentials(const ClaudeLoginLocation& location,
                            const ClaudeAuthSettings& settings = {});

// One source per candidate that is not from the environment, in order.
std::vector<ClaudeCredentialSource> claude_credential_sources(
    const ClaudeLoginLocation& location, const ClaudeAuthSettings& settings = {});

// SHA-256 over the members in declaration order: absent 0, present 1 then the value; texts and
// lists with a little-endian u64 length first; the number as its little-endian IEEE bytes.
std::array<std::uint8_t, 32> claude_oauth_fingerprint(const ClaudeOAuth& oauth);

// Whether the blob reads (either encoding) to a login whose access token is not blank.
bool claude_blob_has_access_token(std::string_view blob);

}  // namespace tallyfern::providers::claude
