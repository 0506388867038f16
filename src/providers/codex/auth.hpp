#pragma once

// The Codex logins: the auth.json files the Codex agent keeps, read (never written), their
// tokens, and the ChatGPT account each belongs to.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/provider_error_enums.hpp"
#include "providers/hosts.hpp"
#include "providers/provider_environment.hpp"

namespace tallyfern::providers::codex {

// One usable login. Its tokens (the access token and every text of the document) are wiped
// when it is destroyed.
struct CodexLogin {
    std::filesystem::path path;
    nlohmann::json document;
    std::string access_token;               // at least one character, untrimmed
    std::optional<std::string> account_id;  // "/tokens/account_id" as stored

    CodexLogin() = default;
    CodexLogin(const CodexLogin&) = default;
    CodexLogin& operator=(const CodexLogin&) = default;
    CodexLogin(CodexLogin&&) noexcept = default;
    CodexLogin& operator=(CodexLogin&&) noexcept = default;
    ~CodexLogin();
};

// Where the logins are looked for and how identity tokens are read: the process-wide provider
// environment and hosts unless a test gives its own.
struct CodexAuthSettings {
    const ProviderEnvironment* environment = &process_provider_environment();
    std::string auth_claim = provider_hosts().openai_auth_claim;
};

// $CODEX_HOME/auth.json alone when CODEX_HOME is set; else ~/.config/codex/auth.json, then
// ~/.codex/auth.json.
std::vector<std::filesystem::path> codex_auth_file_paths(const CodexAuthSettings& settings = {});

// The text as JSON, else as the hexadecimal digits of a JSON text (blanks around them allowed).
[[nodiscard]] std::expected<nlohmann::json, std::string> parse_json_or_hex_json(
    std::string_view text);

// Every candidate file with an access token, in order; ApiKeyOnly or NotLoggedIn when none has.
[[nodiscard]] std::expected<std::vector<CodexLogin>, CodexError> read_codex_auth_tokens(
    const CodexAuthSettings& settings = {});

// The login's account: its account id, else the ChatGPT account claim of its identity token;
// trimmed and ASCII lower-cased, never empty.
std::optional<std::string> read_codex_id_token_account(const CodexLogin& login,
                                                       const CodexAuthSettings& settings = {});

// sha256_hex of the login's account.
std::optional<std::string> codex_login_identity_key(const CodexLogin& login,
                                                    const CodexAuthSettings& settings = {});

// Success when the login's identity key equals the given one (both absent counts as equal).
[[nodiscard]] std::expected<void, CodexError> codex_login_matches_identity(
    const CodexLogin& login, const std::optional<std::string>& identity_key,
    const CodexAuthSettings& settings = {});

// The credential probe: some candidate holds an access token that is not blank.
bool codex_has_auth_file(const CodexAuthSettings& settings = {});

// The account of the first login that has one.
std::optional<std::string> codex_detect_logins(const CodexAuthSettings& settings = {});

// Reads the login's own file again: InvalidAuth when it does not read or parse, NotLoggedIn
// when it holds no access token.
[[nodiscard]] std::expected<CodexLogin, CodexError> codex_read_auth_file(const CodexLogin& login);

}  // namespace tallyfern::providers::codex
