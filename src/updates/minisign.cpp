#include "updates/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "model/utf8.hpp"
#include "platform/base64.hpp"

namespace tallyfern::updates {
namespace {

constexpr std::size_t kKeyIdSize = 8;
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

UpdateFailure other(std::string text) {
    return {UpdateFailureKind::Other, std::move(text)};
}
UpdateFailure bad_signature(std::string text) {
    return {UpdateFailureKind::Signature, std::move(text)};
}

// Standard base64 with padding; none on any malformed input.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    const auto bytes = platform::decode_base64(text, platform::Base64Form::Padded);
    if (!bytes) {
        return std::nullopt;
    }
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

// The file text: base64 decoded, then checked to be UTF-8.
std::expected<std::string, UpdateFailure> decode_file(std::string_view base64,
                                                      std::string_view what) {
    auto bytes = decode_base64(base64);
    if (!bytes) {
        return std::unexpected(other("The " + std::string(what) + " is not valid base64."));
    }
    std::string text(bytes->begin(), bytes->end());
    if (!utf8::is_valid(text)) {
        return std::unexpected(
            UpdateFailure{UpdateFailureKind::SignatureText,
                          "The " + std::string(what) + " could not be decoded as UTF-8 text."});
    }
    return text;
}

// Lines without their line ends; trailing empty lines dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    }
    while (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
    }
    return lines;
}

struct PublicKey {
    std::array<std::uint8_t, kKeyIdSize> key_id{};
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> key{};
};

struct Signature {
    std::array<std::uint8_t, 2> algorithm{};
    std::array<std::uint8_t, kKeyIdSize> key_id{};
    std::array<std::uint8_t, crypto_sign_BYTES> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, crypto_sign_BYTES> global_signature{};
};

std::expected<PublicKey, UpdateFailure> read_public_key(std::string_view text) {
    auto lines = split_lines(text);
    if (!lines.empty() && lines.front().starts_with(kUntrustedPrefix)) {
        lines.erase(lines.begin());
    }
    if (lines.size() != 1) {
        return std::unexpected(bad_signature("Invalid encoding in the minisign public key."));
    }
    const auto bytes = decode_base64(lines.front());
    if (!bytes || bytes->size() != 2 + kKeyIdSize + crypto_sign_PUBLICKEYBYTES) {
        return std::unexpected(bad_signature("Invalid encoding in the minisign public key."));
    }
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
        return std::unexpected(bad_signature("Unsupported minisign public key algorithm."));
    }
    PublicKey key;
    std::copy_n(bytes->begin() + 2, kKeyIdSize, key.key_id.begin());
    std::copy_n(bytes->begin() + 2 + kKeyIdSize, key.key.size(), key.key.begin());
    return key;
}

std::expected<Signature, UpdateFailure> read_signature(std::string_view text) {
    const auto lines = split_lines(text);
    if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
        !lines[2].starts_with(kTrustedPrefix)) {
        return std::unexpected(bad_signature("Invalid encoding in the minisign signature."));
    }
    const auto bytes = decode_base64(lines[1]);
    const auto global = decode_base64(lines[3]);
    if (!bytes || bytes->size() != 2 + kKeyIdSize + crypto_sign_BYTES || !global ||
        global->size() != crypto_sign_BYTES) {
        return std::unexpected(bad_signature("Invalid encoding in the minisign signature."));
    }
    Signature sig;
    std::copy_n(bytes->begin(), 2, sig.algorithm.begin());
    std::copy_n(bytes->begin() + 2, kKeyIdSize, sig.key_id.begin());
    std::copy_n(bytes->begin() + 2 + kKeyIdSize, sig.signature.size(), sig.signature.begin());
    sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    std::copy_n(global->begin(), sig.global_signature.size(), sig.global_signature.begin());
    return sig;
}

std::string_view without_v(std::string_view version) {
    while (!version.empty() && (version.front() == 'v' || version.front() == 'V')) {
        version.remove_prefix(1);
    }
    return version;
}

// The value of the tab-separated "version:" field, or none.
std::optional<std::string_view> signed_version(std::string_view comment) {
    while (true) {
        const auto tab = comment.find('\t');
        const auto field = comment.substr(0, tab);
        if (field.starts_with("version:")) {
            return field.substr(8);
        }
        if (tab == std::string_view::npos) {
            return std::nullopt;
        }
        comment.remove_prefix(tab + 1);
    }
}

}  // namespace

std::expected<void, UpdateFailure> verify_minisign(std::span<const std::uint8_t> package,
                                                   std::string_view signature_base64,
                                                   std::string_view public_key_base64,
                                                   std::string_view version) {
    if (sodium_init() < 0) {
        return std::unexpected(other("The signature library could not be started."));
    }
    auto key_text = decode_file(public_key_base64, "update public key");
    if (!key_text) {
        return std::unexpected(std::move(key_text.error()));
    }
    auto sig_text = decode_file(signature_base64, "update signature");
    if (!sig_text) {
        return std::unexpected(std::move(sig_text.error()));
    }
    auto key = read_public_key(*key_text);
    if (!key) {
        return std::unexpected(std::move(key.error()));
    }
    auto sig = read_signature(*sig_text);
    if (!sig) {
        return std::unexpected(std::move(sig.error()));
    }
    if (sig->algorithm[0] != 'E' || sig->algorithm[1] != 'D') {
        return std::unexpected(bad_signature("Unsupported minisign signature algorithm."));
    }
    if (sig->key_id != key->key_id) {
        return std::unexpected(
            bad_signature("The update signature was made with a different key."));
    }
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), package.data(), package.size(), nullptr, 0);
    if (crypto_sign_verify_detached(sig->signature.data(), digest.data(), digest.size(),
                                    key->key.data()) != 0) {
        return std::unexpected(bad_signature("Signature verification failed."));
    }
    std::vector<std::uint8_t> global(sig->signature.begin(), sig->signature.end());
    global.insert(global.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
    if (crypto_sign_verify_detached(sig->global_signature.data(), global.data(), global.size(),
                                    key->key.data()) != 0) {
        return std::unexpected(bad_signature("Trusted comment verification failed."));
    }
    const auto signed_ver = signed_version(sig->trusted_comment);
    if (!signed_ver || without_v(*signed_ver) != without_v(version)) {
        return std::unexpected(
            other("The signed version does not match the version offered by the feed."));
    }
    return {};
}

}  // namespace tallyfern::updates
