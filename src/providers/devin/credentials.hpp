#pragma once

// The Devin API keys that the Devin CLI (a small TOML file) and the Devin app (its state
// database) already keep on this machine. Nothing here is ever written.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/credential_store.hpp"
#include "platform/environment.hpp"

namespace tallyfern::providers::devin {

inline constexpr std::size_t kMaxCredentialFileBytes = 1'048'576;

struct DevinCredentialPaths {
    std::vector<std::filesystem::path> cli_files;
    std::vector<std::filesystem::path> app_databases;
};

struct DevinCredential {
    platform::SecretBytes api_key;  // trimmed, never empty
    // An https origin without a trailing "/"; none sends the key to the default server.
    std::optional<std::string> server;
};

// The candidates, from the environment: TALLYFERN_DEVIN_CREDENTIALS_FILE or
// LOCALAPPDATA/devin/credentials.toml and ~/.local/share/devin/credentials.toml;
// TALLYFERN_DEVIN_STATE_DB or Devin/User/globalStorage/state.vscdb below APPDATA, LOCALAPPDATA
// and the XDG config folder (else ~/.config). Repeated paths are dropped.
DevinCredentialPaths devin_credential_paths(const platform::Environment& environment);

// The value of `key` in a TOML text without tables: the first line naming the key decides;
// basic strings ("..." with JSON escapes), literal strings ('...') and bare values, a comment
// after them allowed.
std::optional<std::string> parse_devin_credential(std::string_view text, std::string_view key);

// `text` when, trimmed and without trailing "/", it is an https origin: a host and an optional
// port, no user info, path, query or fragment.
std::optional<std::string> devin_server_origin(std::string_view text);

std::optional<DevinCredential> read_devin_cli_credential(const std::filesystem::path& path);
std::optional<DevinCredential> read_devin_app_credential(const std::filesystem::path& path);

bool devin_has_credentials(const DevinCredentialPaths& paths);

// Every credential, CLI files first, each (key, effective server) once; a credential without a
// server counts as naming `default_origin`.
std::vector<DevinCredential> load_devin_credentials(const DevinCredentialPaths& paths,
                                                    std::string_view default_origin);

}  // namespace tallyfern::providers::devin
