#include "providers/codex/auth.hpp"

#include <openssl/crypto.h>

#include "model/json_escape.hpp"
#include "model/text.hpp"
#include "model/utf8.hpp"
#include "platform/base64.hpp"
#include "providers/credential_file.hpp"
#include "providers/provider_helpers.hpp"

namespace tallyfern::providers::codex {

namespace {

namespace fs = std::filesystem;

// A text holding secret bytes, wiped when it goes.
struct WipedText {
    std::string text;
    WipedText() = default;
    WipedText(const WipedText&) = delete;
    WipedText& operator=(const WipedText&) = delete;
    ~WipedText() {
        if (!text.empty()) {
            OPENSSL_cleanse(text.data(), text.size());
        }
    }
};

// Reads a credential file whole as UTF-8 text.
bool read_text_file(const fs::path& path, std::string& out) {
    return read_credential_file(path, out) && utf8::is_valid(out);
}

std::optional<nlohmann::json> read_document(const fs::path& path) {
    WipedText text;
    if (!read_text_file(path, text.text)) {
        return std::nullopt;
    }
    auto parsed = parse_json_or_hex_json(text.text);
    if (!parsed) {
        return std::nullopt;
    }
    return std::move(*parsed);
}

const nlohmann::json* at_pointer(const nlohmann::json& document, std::string_view first,
                                 std::string_view second) {
    if (!document.is_object()) {
        return nullptr;
    }
    auto outer = document.find(first);
    if (outer == document.end() || !outer->is_object()) {
        return nullptr;
    }
    auto inner = outer->find(second);
    return inner == outer->end() ? nullptr : &*inner;
}

const std::string* text_at(const nlohmann::json& document, std::string_view first,
                           std::string_view second) {
    const auto* value = at_pointer(document, first, second);
    return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

std::optional<CodexLogin> login_from(const fs::path& path, nlohmann::json& document) {
    const auto* token = text_at(document, "tokens", "access_token");
    if (token == nullptr || token->empty()) {
        return std::nullopt;
    }
    CodexLogin login;
    login.path = path;
    login.access_token = *token;
    if (const auto* account = text_at(document, "tokens", "account_id")) {
        login.account_id = *account;
    }
    login.document = std::move(document);
    return login;
}

std::optional<std::string> identity_from(std::string_view text) {
    const std::string_view trimmed = trim_unicode(text);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return ascii_lowercase(trimmed);
}

}  // namespace

CodexLogin::~CodexLogin() {
    if (!access_token.empty()) {
        OPENSSL_cleanse(access_token.data(), access_token.size());
    }
    wipe_json_strings(document);
}

std::vector<fs::path> codex_auth_file_paths(const CodexAuthSettings& settings) {
    const auto& environment = *settings.environment;
    if (auto home = environment.provider_env_var("CODEX_HOME"); home && !home->empty()) {
        return {fs::path(*home) / "auth.json"};
    }
    auto home = environment.raw("HOME");
    if (!home) {
        home = environment.raw("USERPROFILE");
    }
    const fs::path base = home ? fs::path(*home) : fs::path();
    return {base / ".config" / "codex" / "auth.json", base / ".codex" / "auth.json"};
}

std::expected<nlohmann::json, std::string> parse_json_or_hex_json(std::string_view text) {
    auto direct = nlohmann::json::parse(text, nullptr, false);
    if (!direct.is_discarded()) {
        return direct;
    }
    const std::string_view digits = trim_unicode(text);
    if (digits.size() % 2 != 0) {
        return std::unexpected("the hexadecimal text has an odd number of digits");
    }
    WipedText bytes;
    bytes.text.reserve(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const int high = json::hex_digit_value(digits[i]);
        const int low = json::hex_digit_value(digits[i + 1]);
        if (high < 0 || low < 0) {
            return std::unexpected("the text is neither JSON nor hexadecimal");
        }
        bytes.text.push_back(static_cast<char>(high * 16 + low));
    }
    auto decoded = nlohmann::json::parse(bytes.text, nullptr, false);
    if (decoded.is_discarded()) {
        return std::unexpected("the decoded text is not JSON");
    }
    return decoded;
}

std::expected<std::vector<CodexLogin>, CodexError> read_codex_auth_tokens(
    const CodexAuthSettings& settings) {
    std::vector<CodexLogin> logins;
    bool api_key_seen = false;
    for (const auto& path : codex_auth_file_paths(settings)) {
        auto document = read_document(path);
        if (!document) {
            continue;
        }
        if (auto login = login_from(path, *document)) {
            logins.push_back(std::move(*login));
            continue;
        }
        if (document->is_object()) {
            auto key = document->find("OPENAI_API_KEY");
            if (key != document->end() && key->is_string() &&
                !key->get_ref<const std::string&>().empty()) {
                api_key_seen = true;
            }
        }
        wipe_json_strings(*document);
    }
    if (!logins.empty()) {
        return logins;
    }
    return std::unexpected(api_key_seen ? CodexError::ApiKeyOnly : CodexError::NotLoggedIn);
}

std::optional<std::string> read_codex_id_token_account(const CodexLogin& login,
                                                       const CodexAuthSettings& settings) {
    if (login.account_id) {
        if (auto identity = identity_from(*login.account_id)) {
            return identity;
        }
    }
    const auto* token = text_at(login.document, "tokens", "id_token");
    if (token == nullptr) {
        return std::nullopt;
    }
    const std::size_t first = token->find('.');
    if (first == std::string::npos) {
        return std::nullopt;
    }
    const std::size_t second = token->find('.', first + 1);
    const std::string_view payload = std::string_view(*token).substr(
        first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    auto bytes = platform::decode_base64(payload, platform::Base64Form::UrlUnpadded);
    if (!bytes) {
        return std::nullopt;
    }
    const auto claims = nlohmann::json::parse(*bytes, nullptr, false);
    if (!claims.is_object()) {
        return std::nullopt;
    }
    const nlohmann::json* account = nullptr;
    if (auto auth = claims.find(settings.auth_claim); auth != claims.end() && auth->is_object()) {
        if (auto member = auth->find("chatgpt_account_id"); member != auth->end()) {
            account = &*member;
        }
    }
    if (account == nullptr) {
        if (auto member = claims.find("chatgpt_account_id"); member != claims.end()) {
            account = &*member;
        }
    }
    if (account == nullptr || !account->is_string()) {
        return std::nullopt;
    }
    return identity_from(account->get_ref<const std::string&>());
}

std::optional<std::string> codex_login_identity_key(const CodexLogin& login,
                                                    const CodexAuthSettings& settings) {
    auto identity = read_codex_id_token_account(login, settings);
    if (!identity) {
        return std::nullopt;
    }
    return sha256_hex(*identity);
}

std::expected<void, CodexError> codex_login_matches_identity(
    const CodexLogin& login, const std::optional<std::string>& identity_key,
    const CodexAuthSettings& settings) {
    if (codex_login_identity_key(login, settings) == identity_key) {
        return {};
    }
    return std::unexpected(CodexError::AccountChanged);
}

bool codex_has_auth_file(const CodexAuthSettings& settings) {
    for (const auto& path : codex_auth_file_paths(settings)) {
        auto document = read_document(path);
        if (!document) {
            continue;
        }
        const auto* token = text_at(*document, "tokens", "access_token");
        const bool found = token != nullptr && !is_blank(*token);
        wipe_json_strings(*document);
        if (found) {
            return true;
        }
    }
    return false;
}

std::optional<std::string> codex_detect_logins(const CodexAuthSettings& settings) {
    auto logins = read_codex_auth_tokens(settings);
    if (!logins) {
        return std::nullopt;
    }
    for (const auto& login : *logins) {
        if (auto identity = read_codex_id_token_account(login, settings)) {
            return identity;
        }
    }
    return std::nullopt;
}

std::expected<CodexLogin, CodexError> codex_read_auth_file(const CodexLogin& login) {
    auto document = read_document(login.path);
    if (!document) {
        return std::unexpected(CodexError::InvalidAuth);
    }
    auto fresh = login_from(login.path, *document);
    if (!fresh) {
        wipe_json_strings(*document);
        return std::unexpected(CodexError::NotLoggedIn);
    }
    return std::move(*fresh);
}

}  // namespace tallyfern::providers::codex
