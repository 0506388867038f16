#pragma once

// Minisign key pairs and signature files made at test time with libsodium, in minisign's layout.

#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tallyfern::updates {

inline std::string base64(const std::vector<std::uint8_t>& bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

inline std::string base64(std::string_view text) {
    return base64(std::vector<std::uint8_t>(text.begin(), text.end()));
}

// A key pair in minisign's layout, made for the test.
struct TestKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};

    TestKey() {
        crypto_sign_keypair(pk.data(), sk.data());
        randombytes_buf(key_id.data(), key_id.size());
    }

    // base64 of the public key file text.
    std::string public_key_file() const {
        std::vector<std::uint8_t> bytes{'E', 'd'};
        bytes.insert(bytes.end(), key_id.begin(), key_id.end());
        bytes.insert(bytes.end(), pk.begin(), pk.end());
        return base64("untrusted comment: minisign public key\n" + base64(bytes) + "\n");
    }

    std::array<std::uint8_t, crypto_sign_BYTES> sign(const std::vector<std::uint8_t>& m) const {
        std::array<std::uint8_t, crypto_sign_BYTES> sig{};
        crypto_sign_detached(sig.data(), nullptr, m.data(), m.size(), sk.data());
        return sig;
    }
};

struct SignOptions {
    bool prehashed = true;
    std::string trusted_comment = "timestamp:1700000000\tfile:pkg.tar.gz\tversion:0.6.3";
    bool break_global = false;
    std::string extra_line;
};

// base64 of a signature file over `package`.
inline std::string sign_file(const TestKey& key, const std::vector<std::uint8_t>& package,
                             const SignOptions& options = {}) {
    std::vector<std::uint8_t> message = package;
    if (options.prehashed) {
        message.assign(crypto_generichash_BYTES_MAX, 0);
        crypto_generichash(message.data(), message.size(), package.data(), package.size(), nullptr,
                           0);
    }
    const auto sig = key.sign(message);
    std::vector<std::uint8_t> line{'E', static_cast<std::uint8_t>(options.prehashed ? 'D' : 'd')};
    line.insert(line.end(), key.key_id.begin(), key.key_id.end());
    line.insert(line.end(), sig.begin(), sig.end());
    std::vector<std::uint8_t> global(sig.begin(), sig.end());
    global.insert(global.end(), options.trusted_comment.begin(), options.trusted_comment.end());
    auto global_sig = key.sign(global);
    if (options.break_global) {
        global_sig[0] ^= 1;
    }
    return base64("untrusted comment: signature from minisign secret key\n" + base64(line) +
                  "\ntrusted comment: " + options.trusted_comment + "\n" +
                  base64(std::vector<std::uint8_t>(global_sig.begin(), global_sig.end())) + "\n" +
                  options.extra_line);
}

}  // namespace tallyfern::updates
