#include "providers/claude/auth.hpp"

#include <bit>
#include <cstring>
#include <tuple>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "model/json_escape.hpp"
#include "model/json_read.hpp"
#include "model/text.hpp"
#include "model/utf8.hpp"
#include "providers/credential_file.hpp"

namespace tallyfern::json {

template <>
struct RecordTraits<providers::claude::ClaudeOAuth> {
    using R = providers::claude::ClaudeOAuth;
    static constexpr std::string_view name = "ClaudeOAuth";
    static constexpr auto fields = std::tuple{
        defaulted("accessToken", &R::access_token),
        defaulted("refreshToken", &R::refresh_token),
        defaulted("expiresAt", &R::expires_at),
        defaulted("subscriptionType", &R::subscription_type),
        defaulted("rateLimitTier", &R::rate_limit_tier),
        defaulted("scopes", &R::scopes),
    };
};

template <>
struct RecordTraits<providers::claude::ClaudeCredentialsFile> {
    using R = providers::claude::ClaudeCredentialsFile;
    static constexpr std::string_view name = "ClaudeCredentialsFile";
    static constexpr auto fields = std::tuple{
        defaulted("claudeAiOauth", &R::claude_ai_oauth),
    };
};

}  // namespace tallyfern::json

namespace tallyfern::providers::claude {

namespace {

namespace fs = std::filesystem;

// Wipes the whole buffer, so that bytes a move or a shrink left behind go as well.
void wipe(std::string& text) {
    OPENSSL_cleanse(text.data(), text.capacity());
}

void wipe(std::optional<std::string>& text) {
    if (text) {
        wipe(*text);
    }
}

// A buffer of secret bytes, wiped when it goes.
struct WipedText {
    std::string text;
    WipedText() = default;
    WipedText(const WipedText&) = delete;
    WipedText& operator=(const WipedText&) = delete;
    ~WipedText() { wipe(text); }
};

// Wipes the texts of a parsed document. The document itself is not const; it only hands its
// values out read-only.
void wipe_values(const json::Value& value) {
    switch (value.kind()) {
        case json::Kind::string:
            wipe(const_cast<std::string&>(value.as_string()));
            break;
        case json::Kind::array:
            for (const auto& item : value.items()) {
                wipe_values(item);
            }
            break;
        case json::Kind::object:
            for (const auto& member : value.members()) {
                wipe(const_cast<std::string&>(member.key));
                wipe_values(member.value);
            }
            break;
        default:
            break;
    }
}

std::optional<ClaudeCredentialsFile> read_document(std::string_view text) {
    json::Document document = json::Document::parse(text);
    auto read = json::read_document<ClaudeCredentialsFile>(document);
    wipe_values(document.root());
    if (!read) {
        return std::nullopt;
    }
    return std::move(*read);
}

// The bytes that hexadecimal text stands for; nothing for anything else.
bool decode_hex(std::string_view blob, std::string& out) {
    if (!utf8::is_valid(blob)) {
        return false;
    }
    const std::string_view digits = trim_unicode(blob);
    if (digits.size() % 2 != 0) {
        return false;
    }
    out.reserve(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const int high = json::hex_digit_value(digits[i]);
        const int low = json::hex_digit_value(digits[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        out.push_back(static_cast<char>(high * 16 + low));
    }
    return true;
}

bool has_token(const ClaudeOAuth& oauth) {
    return oauth.access_token && !is_blank(*oauth.access_token);
}

std::optional<ClaudeLoginCandidate> from_store(const std::vector<std::string>& services,
                                               const ClaudeAuthSettings& settings) {
    const auto accounts = claude_credential_accounts(settings);
    for (const auto& service : services) {
        for (const auto& account : accounts) {
            auto item = settings.credential_store->read(service, account);
            if (!item || !*item) {
                continue;
            }
            if (auto oauth = claude_login_from_blob((*item)->view())) {
                return ClaudeLoginCandidate{std::move(*oauth),
                                            ClaudeCredentialStoreItem{service, account}, false};
            }
        }
    }
    return std::nullopt;
}

std::optional<ClaudeLoginCandidate> from_file(const fs::path& folder) {
    const fs::path path = folder / ".credentials.json";
    WipedText blob;
    if (!read_credential_file(path, blob.text)) {
        return std::nullopt;
    }
    auto oauth = claude_login_from_blob(blob.text);
    if (!oauth) {
        return std::nullopt;
    }
    return ClaudeLoginCandidate{std::move(*oauth), ClaudeCredentialFile{path}, false};
}

bool passes_scope_rule(const ClaudeLoginCandidate& candidate) {
    if (candidate.from_environment) {
        return false;
    }
    const auto& scopes = candidate.oauth.scopes;
    if (!scopes || scopes->empty()) {
        return true;
    }
    for (const auto& scope : *scopes) {
        if (scope == "user:profile") {
            return true;
        }
    }
    return false;
}

class Fingerprint {
  public:
    Fingerprint() : context_(EVP_MD_CTX_new()) {
        if (context_ != nullptr) {
            ok_ = EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) == 1;
        }
    }
    ~Fingerprint() { EVP_MD_CTX_free(context_); }
    Fingerprint(const Fingerprint&) = delete;
    Fingerprint& operator=(const Fingerprint&) = delete;

    void bytes(const void* data, std::size_t size) {
        ok_ = ok_ && EVP_DigestUpdate(context_, data, size) == 1;
    }
    void flag(bool present) {
        const std::uint8_t byte = present ? 1 : 0;
        bytes(&byte, 1);
    }
    void u64(std::uint64_t value) {
        std::array<std::uint8_t, 8> out{};
        for (std::size_t i = 0; i < out.size(); ++i) {
            out[i] = static_cast<std::uint8_t>(value >> (8 * i));
        }
        bytes(out.data(), out.size());
    }
    void text(const std::string& value) {
        u64(value.size());
        bytes(value.data(), value.size());
    }
    void optional_text(const std::optional<std::string>& value) {
        flag(value.has_value());
        if (value) {
            text(*value);
        }
    }
    void optional_number(const std::optional<double>& value) {
        flag(value.has_value());
        if (value) {
            u64(std::bit_cast<std::uint64_t>(*value));
        }
    }
    void optional_list(const std::optional<std::vector<std::string>>& value) {
        flag(value.has_value());
        if (value) {
            u64(value->size());
            for (const auto& item : *value) {
                text(item);
            }
        }
    }
    std::array<std::uint8_t, 32> finish() {
        std::array<std::uint8_t, 32> digest{};
        unsigned int length = 0;
        ok_ = ok_ && EVP_DigestFinal_ex(context_, digest.data(), &length) == 1 &&
              length == digest.size();
        if (!ok_) {
            digest.fill(0);  // libcrypto out of memory: no stamp equals a real one by chance
        }
        return digest;
    }

  private:
    EVP_MD_CTX* context_;
    bool ok_ = false;
};

}  // namespace

ClaudeOAuth::~ClaudeOAuth() {
    wipe(access_token);
    wipe(refresh_token);
}

std::optional<ClaudeCredentialsFile> read_claude_credentials_blob(std::string_view blob) {
    if (auto direct = read_document(blob)) {
        return direct;
    }
    WipedText decoded;
    if (!decode_hex(blob, decoded.text)) {
        return std::nullopt;
    }
    return read_document(decoded.text);
}

std::optional<ClaudeOAuth> claude_login_from_blob(std::string_view blob) {
    auto document = read_claude_credentials_blob(blob);
    if (!document || !document->claude_ai_oauth || !has_token(*document->claude_ai_oauth)) {
        return std::nullopt;
    }
    return std::move(*document->claude_ai_oauth);
}

bool claude_blob_has_access_token(std::string_view blob) {
    return claude_login_from_blob(blob).has_value();
}

std::vector<ClaudeLoginCandidate> load_claude_credentials(const ClaudeLoginLocation& location,
                                                          const ClaudeAuthSettings& settings) {
    const auto& environment = *settings.environment;
    std::vector<ClaudeLoginCandidate> candidates;
    if (const auto* account = std::get_if<ClaudeAccountLogin>(&location)) {
        if (auto file = from_file(account->config_dir)) {
            candidates.push_back(std::move(*file));
        } else if (auto item = from_store(
                       {claude_credential_name(account->config_dir_text, settings)}, settings)) {
            candidates.push_back(std::move(*item));
        }
        return candidates;
    }

    std::optional<std::string> token = environment.env_var_trimmed("CLAUDE_CODE_OAUTH_TOKEN");
    const auto config_dir = environment.provider_env_var("CLAUDE_CONFIG_DIR");
    const fs::path folder =
        config_dir ? fs::path(*config_dir) : environment.home_folder() / ".claude";
    if (auto file = from_file(folder)) {
        candidates.push_back(std::move(*file));
    } else {
        std::vector<std::string> services;
        if (config_dir) {
            services.push_back(claude_credential_name(*config_dir, settings));
        }
        services.push_back(claude_default_credential_service(settings));
        if (auto item = from_store(services, settings)) {
            candidates.push_back(std::move(*item));
        }
    }
    if (!token) {
        return candidates;
    }
    ClaudeLoginCandidate from_token{candidates.empty() ? ClaudeOAuth{} : candidates.front().oauth,
                                    ClaudeCredentialEnvironment{}, true};
    from_token.oauth.access_token = std::move(*token);
    wipe(*token);
    candidates = claude_check_profile_scope(std::move(candidates));
    candidates.push_back(std::move(from_token));
    return candidates;
}

std::vector<ClaudeLoginCandidate> claude_check_profile_scope(
    std::vector<ClaudeLoginCandidate> candidates) {
    std::vector<ClaudeLoginCandidate> kept;
    for (auto& candidate : candidates) {
        if (passes_scope_rule(candidate)) {
            kept.push_back(std::move(candidate));
        }
    }
    return kept;
}

bool claude_has_credentials(const ClaudeLoginLocation& location,
                            const ClaudeAuthSettings& settings) {
    return !load_claude_credentials(location, settings).empty();
}

std::vector<ClaudeCredentialSource> claude_credential_sources(const ClaudeLoginLocation& location,
                                                              const ClaudeAuthSettings& settings) {
    std::vector<ClaudeCredentialSource> sources;
    for (const auto& candidate : load_claude_credentials(location, settings)) {
        if (!candidate.from_environment) {
            sources.push_back({candidate.origin, claude_oauth_fingerprint(candidate.oauth)});
        }
    }
    return sources;
}

std::array<std::uint8_t, 32> claude_oauth_fingerprint(const ClaudeOAuth& oauth) {
    Fingerprint hash;
    hash.optional_text(oauth.access_token);
    hash.optional_text(oauth.refresh_token);
    hash.optional_number(oauth.expires_at);
    hash.optional_text(oauth.subscription_type);
    hash.optional_text(oauth.rate_limit_tier);
    hash.optional_list(oauth.scopes);
    return hash.finish();
}

}  // namespace tallyfern::providers::claude
