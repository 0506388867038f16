#include <gtest/gtest.h>

#include <filesystem>

#include "providers/grok/credentials.hpp"
#include "support/base64url.hpp"
#include "support/temp_home.hpp"

namespace tallyfern::providers::grok {
namespace {

std::string jwt(std::string_view payload, bool pad = false) {
    return "eyJhbGciOiJub25lIn0." + testing::base64url(payload, pad) + ".sig";
}

TEST(GrokCredentials, JwtExpiry) {
    const auto at = [](std::int64_t s) { return std::optional(Timestamp::from_unix_seconds(s)); };
    struct Case {
        std::string token;
        std::optional<Timestamp> expiry;
    };
    const Case cases[] = {
        {jwt(R"({"exp":1700000000})"), at(1700000000)},
        {jwt(R"({"exp":"1700000000"})"), at(1700000000)},
        {jwt(R"({"exp":1700000000.9})"), at(1700000000)},
        {jwt(R"({"exp":1})", true), at(1)},                         // padded form
        {"x." + testing::base64url(R"({"exp":5})", false), at(5)},  // no second dot
        {jwt(R"({"exp":" 5"})"), std::nullopt},
        {jwt(R"({"exp":1e300})"), std::nullopt},  // outside the date range
        {jwt(R"({"exp":null})"), std::nullopt},
        {jwt(R"({"other":1})"), std::nullopt},
        {jwt("not json"), std::nullopt},
        {"no-dots-here", std::nullopt},
        {"a.!!!.b", std::nullopt},
        {"a.e30==.b", std::nullopt},  // padding beyond the canonical length
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token);
        EXPECT_EQ(jwt_expiry_claim(c.token), c.expiry);
    }
}

TEST(GrokCredentials, StoredExpiry) {
    GrokAuthEntry entry;
    entry.expires = "2025-01-31T08:15:30Z";
    EXPECT_EQ(grok_stored_expiry(entry), Timestamp::from_unix_seconds(1738311330));
    entry.expires_at = "  ";
    EXPECT_EQ(grok_stored_expiry(entry), Timestamp::from_unix_seconds(1738311330));
    entry.expires_at = " 2025-01-31 10:15:30+02:00 ";
    EXPECT_EQ(grok_stored_expiry(entry), Timestamp::from_unix_seconds(1738311330));
    entry.expires_at = "soon";
    EXPECT_FALSE(grok_stored_expiry(entry)) << "expires is not consulted";
}

TEST(GrokCredentials, LoadKeepsUsableEntriesInNameOrder) {
    testing::TempHome home;
    const auto path = home.write_file(".grok/auth.json", R"({
        "zeta::c1": {"key": " tok-z ", "refresh_token": "r"},
        "alpha::c2": ["tok-a", null, "old-refresh"],
        "blank": {"key": "   "},
        "spaced": {"key": "tok with blank"},
        "control": {"key": "tok\u0001"},
        "wrong": {"key": 5},
        "scalar": "x",
        "long": ["t", null, null, null, null, null, null, null],
        "nokey": {"refresh_token": "r"},
        "twice": {"key": "tok-1", "key": "tok-2"},
        "other twice": {"key": "tok-o", "note": 1, "note": 2}
    })");
    auto loaded = load_grok_auth_entries(path);
    ASSERT_TRUE(loaded);
    // A field given twice makes its entry unreadable; another repeated member is ignored.
    ASSERT_EQ(loaded->size(), 3u);
    EXPECT_EQ((*loaded)[1].name, "other twice");
    loaded->erase(loaded->begin() + 1);
    EXPECT_EQ((*loaded)[0].name, "alpha::c2");
    EXPECT_EQ((*loaded)[0].access_token, "tok-a");
    EXPECT_EQ((*loaded)[0].entry.refresh, "old-refresh");
    EXPECT_EQ((*loaded)[1].name, "zeta::c1");
    EXPECT_EQ((*loaded)[1].access_token, "tok-z");
    EXPECT_EQ((*loaded)[1].entry.key, " tok-z ") << "the entry keeps its texts";
    EXPECT_TRUE((*loaded)[1].auth_document.contains("scalar"));
}

TEST(GrokCredentials, LoadFailures) {
    testing::TempHome dir;
    const auto file = dir.path() / ".grok/auth.json";
    EXPECT_EQ(load_grok_auth_entries(file).error().variant, GrokError::NotLoggedIn);
    std::filesystem::create_directory(dir.path() / "folder");
    EXPECT_EQ(load_grok_auth_entries(dir.path() / "folder").error().variant,
              GrokError::NotLoggedIn);
    dir.write_file("real.json", R"({"a":{"key":"t"}})");
    std::filesystem::create_symlink(dir.path() / "real.json", dir.path() / "link.json");
    EXPECT_EQ(load_grok_auth_entries(dir.path() / "link.json").error().variant,
              GrokError::NotLoggedIn);
    for (const char* text : {"{}", "[]", "not json", R"({"a":{"key":""}})"}) {
        dir.write_file(".grok/auth.json", text);
        EXPECT_EQ(load_grok_auth_entries(file).error().variant, GrokError::InvalidAuth) << text;
    }
}

}  // namespace
}  // namespace tallyfern::providers::grok
