#include <gtest/gtest.h>

#include <sodium.h>

#include <array>
#include <string>
#include <vector>

#include "updates/minisign.hpp"

namespace tallyfern::updates {
namespace {

std::string base64(const std::vector<std::uint8_t>& bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

std::string base64(std::string_view text) {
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
std::string sign_file(const TestKey& key, const std::vector<std::uint8_t>& package,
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

class MinisignTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_GE(sodium_init(), 0); }
    TestKey key;
    std::vector<std::uint8_t> package{'p', 'a', 'c', 'k', 'a', 'g', 'e', 0, 1, 2};
};

TEST_F(MinisignTest, AcceptsPrehashedSignatureOfTheOfferedVersion) {
    EXPECT_TRUE(verify_minisign(package, sign_file(key, package), key.public_key_file(), "0.6.3"));
    // Leading "v" is ignored on both sides.
    SignOptions v;
    v.trusted_comment = "timestamp:1\tversion:v0.6.3";
    EXPECT_TRUE(
        verify_minisign(package, sign_file(key, package, v), key.public_key_file(), "0.6.3"));
}

TEST_F(MinisignTest, RefusesWithItsKind) {
    const TestKey other_key;
    auto tampered = package;
    tampered.back() ^= 1;
    SignOptions legacy;
    legacy.prehashed = false;
    SignOptions no_version;
    no_version.trusted_comment = "timestamp:1700000000\tfile:pkg.tar.gz";
    SignOptions bad_global;
    bad_global.break_global = true;
    SignOptions stray;
    stray.extra_line = "another line\n";
    const std::string good = sign_file(key, package);

    struct Case {
        const char* name;
        std::vector<std::uint8_t> package;
        std::string signature;
        std::string public_key;
        std::string version;
        UpdateFailureKind kind;
        std::string code;
    };
    const std::vector<Case> cases = {
        {"tampered package", tampered, good, key.public_key_file(), "0.6.3",
         UpdateFailureKind::Signature, "signature_invalid"},
        {"another key", package, sign_file(other_key, package), key.public_key_file(), "0.6.3",
         UpdateFailureKind::Signature, "signature_invalid"},
        {"legacy Ed", package, sign_file(key, package, legacy), key.public_key_file(), "0.6.3",
         UpdateFailureKind::Signature, "signature_invalid"},
        {"bad global signature", package, sign_file(key, package, bad_global),
         key.public_key_file(), "0.6.3", UpdateFailureKind::Signature, "signature_invalid"},
        {"stray line", package, sign_file(key, package, stray), key.public_key_file(), "0.6.3",
         UpdateFailureKind::Signature, "signature_invalid"},
        {"missing version", package, sign_file(key, package, no_version), key.public_key_file(),
         "0.6.3", UpdateFailureKind::Other, "update_failed"},
        {"different version", package, good, key.public_key_file(), "0.7.0",
         UpdateFailureKind::Other, "update_failed"},
        {"signature not base64", package, "not*base64", key.public_key_file(), "0.6.3",
         UpdateFailureKind::Other, "update_failed"},
        {"key not base64", package, good, "@@@@", "0.6.3", UpdateFailureKind::Other,
         "update_failed"},
        {"signature not UTF-8", package, base64(std::vector<std::uint8_t>{0xff, 0xfe}),
         key.public_key_file(), "0.6.3", UpdateFailureKind::SignatureText, "signature_invalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = verify_minisign(c.package, c.signature, c.public_key, c.version);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, c.kind) << result.error().text;
        EXPECT_EQ(classify_update_error(result.error(), kUpdateOperationInstall).code, c.code)
            << result.error().text;
    }
}

}  // namespace
}  // namespace tallyfern::updates
