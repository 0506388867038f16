#include <gtest/gtest.h>

#include <sodium.h>

#include <array>
#include <string>
#include <vector>

#include "updates/minisign.hpp"
#include "updates/test_signer.hpp"

namespace tallyfern::updates {
namespace {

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
