#include "platform/credential_store.hpp"

#include <gtest/gtest.h>

#include "platform/credential_store_secret_service.hpp"

namespace tallyfern::platform {
namespace {

TEST(MemoryCredentialStore, WritesEntriesUnderTheirTargetName) {
    MemoryCredentialStore store;
    ASSERT_TRUE(store.write("S", "zai", "abc"));
    auto entry = store.entry("S:zai");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->user_name, "zai");
    EXPECT_EQ(entry->comment, "Tallyfern zai API key");
    EXPECT_EQ(entry->secret.view(), "abc");
    EXPECT_EQ(entry->secret.size(), 3u);

    // Writing again replaces; reading gives the new bytes.
    ASSERT_TRUE(store.write("S", "zai", "abcdef"));
    EXPECT_EQ(store.size(), 1u);
    EXPECT_EQ(store.read("S", "zai").value()->view(), "abcdef");

    // Absent entries are no error.
    EXPECT_EQ(store.read("S", "kimi").value(), std::nullopt);
    EXPECT_TRUE(store.remove("S", "kimi"));
    ASSERT_TRUE(store.remove("S", "zai"));
    EXPECT_EQ(store.read("S", "zai").value(), std::nullopt);
}

TEST(MemoryCredentialStore, AnyMatchingLooksForTheServiceAndAColon) {
    MemoryCredentialStore store;
    EXPECT_EQ(store.any_matching("gaugeway"), CredentialMatch::None);
    ASSERT_TRUE(store.write("gaugeway-old", "x", "1"));
    ASSERT_TRUE(store.write("gaugewa", "x", "1"));
    EXPECT_EQ(store.any_matching("gaugeway"), CredentialMatch::None);
    ASSERT_TRUE(store.write("gaugeway", "phone-device-token", "t"));
    EXPECT_EQ(store.any_matching("gaugeway"), CredentialMatch::Match);
}

TEST(CredentialStore, AnUnreachableStoreFailsWithItsSentences) {
    MemoryCredentialStore unavailable;
    unavailable.set_unavailable(true);
    const CredentialStore base;  // a platform without a backend
    for (const CredentialStore* store :
         {static_cast<const CredentialStore*>(&unavailable), &base}) {
        EXPECT_EQ(store->write("S", "a", "x").error(), "The system keyring could not be updated.");
        EXPECT_EQ(store->read("S", "a").error(), "The system keyring could not be read.");
        EXPECT_EQ(store->remove("S", "a").error(), "The system keyring item could not be removed.");
        EXPECT_EQ(store->any_matching("S"), CredentialMatch::Error);
    }
}

TEST(DecodeGoKeyringValue, AcceptsOnlyTheStrictBase64Form) {
    struct Case {
        const char* name;
        std::string input;
        std::optional<std::string> decoded;
    };
    const Case cases[] = {
        {"plain form", "go-keyring-base64:YWJj", "abc"},
        {"blanks around it", "  go-keyring-base64:YWJj \t", "abc"},
        {"trailing line feed", "go-keyring-base64:YWJj\n", "abc"},
        {"unicode white space", "\u3000go-keyring-base64:YWJj\u2028", "abc"},
        {"padding", "go-keyring-base64:YWI=", "ab"},
        {"double padding", "go-keyring-base64:YQ==", "a"},
        {"empty value", "go-keyring-base64:", ""},
        {"plain text", "abc", std::nullopt},
        {"missing padding", "go-keyring-base64:YWI", std::nullopt},
        {"stray bits", "go-keyring-base64:YWJ=", std::nullopt},
        {"not base64", "go-keyring-base64:!!!!", std::nullopt},
        {"url-safe alphabet", "go-keyring-base64:-_-_", std::nullopt},
        {"padding in the middle", "go-keyring-base64:YQ==YWJj", std::nullopt},
        {"white space inside", "go-keyring-base64:YW Jj", std::nullopt},
        {"prefix in capitals", "GO-KEYRING-BASE64:YWJj", std::nullopt},
        {"input not UTF-8", "go-keyring-base64:YWJj\xff", std::nullopt},
        {"decoded bytes not UTF-8", "go-keyring-base64:/w==", std::nullopt},
    };
    for (const Case& c : cases) {
        auto decoded = decode_go_keyring_value(c.input);
        ASSERT_EQ(decoded.has_value(), c.decoded.has_value()) << c.name;
        if (decoded) {
            EXPECT_EQ(decoded->view(), *c.decoded) << c.name;
        }
    }
}

// Without a reachable Secret Service nothing is stored anywhere else.
TEST(SecretServiceStore, WithoutASessionBusEveryOperationFails) {
    const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string saved_value = saved ? saved : "";
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tallyfern-test-bus", 1);

    SecretServiceCredentialStore store;
    EXPECT_EQ(store.write("S", "a", "x").error(), "The system keyring could not be updated.");
    EXPECT_EQ(store.read("S", "a").error(), "The system keyring could not be read.");
    EXPECT_EQ(store.remove("S", "a").error(), "The system keyring item could not be removed.");
    EXPECT_EQ(store.any_matching("S"), CredentialMatch::Error);

    if (saved) {
        setenv("DBUS_SESSION_BUS_ADDRESS", saved_value.c_str(), 1);
    } else {
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
}

}  // namespace
}  // namespace tallyfern::platform
