#pragma once

// The Cursor access token: read from the editor's state database or the saved credential-store
// entry, chosen between by account and expiry, and the session cookie value derived from it.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/timestamp.hpp"
#include "platform/clock.hpp"
#include "platform/credential_store.hpp"
#include "providers/provider_environment.hpp"

namespace tallyfern::providers::cursor {

inline constexpr std::string_view kStoredTokenService = "cursor-access-token";

// Where the token sources are read from; the defaults are the process's own.
struct CursorCredentialSources {
    std::shared_ptr<const ProviderEnvironment> environment;
    std::shared_ptr<const platform::CredentialStore> credentials;
    std::shared_ptr<const platform::Clock> clock;
};
CursorCredentialSources cursor_system_credential_sources();

struct StateDbCredential {
    platform::SecretBytes access_token;          // trimmed, never empty
    std::optional<std::string> membership_type;  // trimmed, ASCII lower-case
};

struct CursorSession {
    std::string user_id;          // trimmed, never empty
    platform::SecretBytes value;  // "{user id}%3A%3A{access token}"
};

// $TALLYFERN_CURSOR_STATE_DB alone when it is set; else the editor's folders under APPDATA,
// ~/Library/Application Support, $XDG_CONFIG_HOME and ~/.config.
std::vector<std::filesystem::path> cursor_state_db_candidates(const ProviderEnvironment& env);

// The token and membership type stored in one state database (read-only open); nothing on any
// failure, without a log line.
std::optional<StateDbCredential> cursor_query_state_db(const std::filesystem::path& path);

// The saved token of the first account name that holds one.
std::optional<platform::SecretBytes> cursor_find_access_token(
    const platform::CredentialStore& store, const std::vector<std::string>& accounts);
std::optional<platform::SecretBytes> cursor_read_stored_token(
    const platform::CredentialStore& store, std::string_view service, std::string_view account);
// "" and then the trimmed USER (else USERNAME) when not empty.
std::vector<std::string> cursor_stored_token_accounts(const ProviderEnvironment& env);

// The claims of the token's second segment (unpadded URL-safe Base64 of a JSON text).
std::optional<nlohmann::json> cursor_jwt_payload(std::string_view token);
std::optional<std::string> cursor_jwt_subject(std::string_view token);
std::optional<Timestamp> cursor_jwt_expiry(std::string_view token);

// The token between the database and the saved one by the selection rule; nothing when
// neither source has one.
std::optional<platform::SecretBytes> cursor_resolve_access_token(
    const CursorCredentialSources& sources);

// The session of a token whose subject gives a user id that a cookie can carry.
std::optional<CursorSession> cursor_session(std::string_view access_token);

// A token text can go into a header: no white space, control or non-ASCII byte.
bool cursor_token_is_sendable(std::string_view token);

}  // namespace tallyfern::providers::cursor
