#include <gtest/gtest.h>
#include <sys/stat.h>

#include "codex_test_support.hpp"
#include "providers/provider_helpers.hpp"

namespace tallyfern::providers::codex {
namespace {

namespace fs = std::filesystem;

std::string auth_with_token(std::string_view token, std::string_view extra = "") {
    return std::string(R"({"tokens":{"access_token":")") + std::string(token) + "\"" +
           std::string(extra) + "}}";
}

TEST(CodexAuthFiles, CandidatesFollowCodexHomeAsOneFolder) {
    CodexHome home;
    EXPECT_EQ(codex_auth_file_paths(home.settings()),
              (std::vector<fs::path>{home.home.path() / kConfigAuth, home.home.path() / kDotAuth}));

    home.variables->set("CODEX_HOME", "  /somewhere/a,/b  ");
    EXPECT_EQ(codex_auth_file_paths(home.settings()),
              std::vector<fs::path>{fs::path("/somewhere/a,/b") / "auth.json"});

    home.variables->unset("CODEX_HOME");
    home.variables->unset("HOME");
    home.variables->set("USERPROFILE", "/profile");
    EXPECT_EQ(codex_auth_file_paths(home.settings()).front(), fs::path("/profile") / kConfigAuth);
    home.variables->unset("USERPROFILE");
    EXPECT_EQ(codex_auth_file_paths(home.settings()).back(), fs::path(kDotAuth))
        << "without a home the candidates are relative";

    // The saved environment answers CODEX_HOME when the process has none, untrimmed.
    home.environment.install(SavedEnvironment{{"CODEX_HOME", "/saved "}});
    EXPECT_EQ(codex_auth_file_paths(home.settings()),
              std::vector<fs::path>{fs::path("/saved ") / "auth.json"});
}

TEST(CodexAuthFiles, CodexHomeWithoutAFileIsNotLoggedInEvenWithAHomeLogin) {
    CodexHome home;
    home.write(std::string(kDotAuth), auth_with_token("tok"));
    home.variables->set("CODEX_HOME", (home.home.path() / "empty").string());
    auto logins = read_codex_auth_tokens(home.settings());
    ASSERT_FALSE(logins);
    EXPECT_EQ(logins.error().variant, CodexError::NotLoggedIn);
    EXPECT_FALSE(codex_has_auth_file(home.settings()));
}

TEST(CodexAuthFiles, ReadsEveryCandidateWithATokenInOrder) {
    CodexHome home;
    home.write(std::string(kConfigAuth), auth_with_token("first", R"(,"account_id":"  AbC-1 ")"));
    home.write(std::string(kDotAuth), auth_with_token("second"));
    auto logins = read_codex_auth_tokens(home.settings());
    ASSERT_TRUE(logins);
    ASSERT_EQ(logins->size(), 2u);
    EXPECT_EQ((*logins)[0].path, home.home.path() / kConfigAuth);
    EXPECT_EQ((*logins)[0].access_token, "first");
    EXPECT_EQ((*logins)[0].account_id, "  AbC-1 ") << "kept as stored";
    EXPECT_EQ((*logins)[1].access_token, "second");
    EXPECT_FALSE((*logins)[1].account_id);
    EXPECT_EQ(read_codex_id_token_account((*logins)[0], home.settings()), "abc-1");
    EXPECT_EQ(codex_detect_logins(home.settings()), "abc-1");
}

TEST(CodexAuthFiles, FileFormsAndOutcomes) {
    const std::string plain = auth_with_token("tok");
    struct Case {
        const char* name;
        std::string text;
        std::optional<CodexError::Variant> error;  // none: one login
        bool detected;
    };
    const Case cases[] = {
        {"plain JSON", plain, std::nullopt, true},
        {"hexadecimal with a trailing line break", hex_of(plain) + "\n", std::nullopt, true},
        {"upper-case hexadecimal between blank lines",
         "\n  " +
             [&] {
                 std::string upper = hex_of(plain);
                 for (char& c : upper) {
                     c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                 }
                 return upper;
             }() +
             " \n",
         std::nullopt, true},
        {"hexadecimal a digit short", hex_of(plain).substr(1), CodexError::NotLoggedIn, false},
        {"hexadecimal with a line break inside",
         hex_of(plain).substr(0, 10) + "\n" + hex_of(plain).substr(10), CodexError::NotLoggedIn,
         false},
        {"an access token of one space", auth_with_token(" "), std::nullopt, false},
        {"an empty access token", auth_with_token(""), CodexError::NotLoggedIn, false},
        {"an API key only", R"({"OPENAI_API_KEY":"sk-1"})", CodexError::ApiKeyOnly, false},
        {"an empty API key", R"({"OPENAI_API_KEY":""})", CodexError::NotLoggedIn, false},
        {"a JSON array", "[1,2]", CodexError::NotLoggedIn, false},
        {"an empty file", "", CodexError::NotLoggedIn, false},
        {"not UTF-8", "{\"tokens\":{\"access_token\":\"t\xff\"}}", CodexError::NotLoggedIn, false},
    };
    for (const auto& c : cases) {
        CodexHome home;
        home.write(std::string(kDotAuth), c.text);
        auto logins = read_codex_auth_tokens(home.settings());
        if (c.error) {
            ASSERT_FALSE(logins) << c.name;
            EXPECT_EQ(logins.error().variant, *c.error) << c.name;
        } else {
            ASSERT_TRUE(logins) << c.name;
            EXPECT_EQ(logins->size(), 1u) << c.name;
        }
        EXPECT_EQ(codex_has_auth_file(home.settings()), c.detected) << c.name;
    }
}

TEST(CodexAuthFiles, ATokenFileWinsOverAnApiKeyFileInAnyOrder) {
    CodexHome home;
    home.write(std::string(kConfigAuth), R"({"OPENAI_API_KEY":"sk-1"})");
    home.write(std::string(kDotAuth), auth_with_token("tok"));
    auto logins = read_codex_auth_tokens(home.settings());
    ASSERT_TRUE(logins);
    ASSERT_EQ(logins->size(), 1u);
    EXPECT_EQ(logins->front().path, home.home.path() / kDotAuth);
}

TEST(CodexAuthFiles, AFifoOrAFolderInPlaceOfTheFileIsSkippedWithoutBlocking) {
    CodexHome home;
    fs::create_directories(home.home.path() / ".config/codex/auth.json");
    fs::create_directories(home.home.path() / ".codex");
    ASSERT_EQ(::mkfifo((home.home.path() / kDotAuth).c_str(), 0600), 0);
    EXPECT_FALSE(codex_has_auth_file(home.settings()));
    EXPECT_FALSE(read_codex_auth_tokens(home.settings()));
}

TEST(CodexIdentity, AccountFromTheIdentityToken) {
    const std::string claim = "https://api.openai.com/auth";
    struct Case {
        const char* name;
        std::string id_token;
        std::optional<std::string> identity;
    };
    const std::string top = R"({"chatgpt_account_id":" Top-Level "})";
    const Case cases[] = {
        {"top-level claim", id_token(top), "top-level"},
        {"namespace claim first",
         id_token(R"({"chatgpt_account_id":"top",")" + claim + R"(":{"chatgpt_account_id":"NS"}})"),
         "ns"},
        {"namespace claim of another type hides the top-level one",
         id_token(R"({"chatgpt_account_id":"top",")" + claim + R"(":{"chatgpt_account_id":7}})"),
         std::nullopt},
        {"a single dot: the payload runs to the end", "header." + base64url(top), "top-level"},
        {"no dot", base64url(top), std::nullopt},
        {"padded Base64", "h." + base64url(R"({"chatgpt_account_id":"ab"})") + "==.s",
         std::nullopt},
        {"not Base64", "h.!!!.s", std::nullopt},
        {"not JSON", "h." + base64url("not json") + ".s", std::nullopt},
        {"a blank account", id_token(R"({"chatgpt_account_id":"  "})"), std::nullopt},
        {"no account claim", id_token(R"({"sub":"x"})"), std::nullopt},
    };
    for (const auto& c : cases) {
        CodexLogin login;
        login.access_token = "tok";
        login.document = {{"tokens", {{"access_token", "tok"}, {"id_token", c.id_token}}}};
        EXPECT_EQ(read_codex_id_token_account(login, {nullptr, claim}), c.identity) << c.name;
    }

    CodexLogin blank_id;
    blank_id.account_id = "   ";
    blank_id.document = {{"tokens", {{"id_token", id_token(top)}}}};
    EXPECT_EQ(read_codex_id_token_account(blank_id, {nullptr, claim}), "top-level")
        << "a blank account id falls back to the identity token";
}

TEST(CodexIdentity, MatchingAStoredKey) {
    const CodexAuthSettings settings{nullptr, "https://api.openai.com/auth"};
    CodexLogin with_account;
    with_account.account_id = "Acct";
    CodexLogin without;
    const auto key = sha256_hex("acct");
    EXPECT_EQ(codex_login_identity_key(with_account, settings), key);
    EXPECT_TRUE(codex_login_matches_identity(with_account, key, settings));
    EXPECT_FALSE(codex_login_matches_identity(with_account, sha256_hex("other"), settings));
    EXPECT_FALSE(codex_login_matches_identity(with_account, std::nullopt, settings));
    EXPECT_TRUE(codex_login_matches_identity(without, std::nullopt, settings));
    auto changed = codex_login_matches_identity(without, key, settings);
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().variant, CodexError::AccountChanged);
}

TEST(CodexAuthFiles, ReReadingOneLogin) {
    CodexHome home;
    const auto path = home.write(std::string(kDotAuth), auth_with_token("old"));
    auto logins = read_codex_auth_tokens(home.settings());
    ASSERT_TRUE(logins);
    const CodexLogin login = logins->front();

    home.write(std::string(kDotAuth), auth_with_token("new", R"(,"account_id":"A")"));
    auto fresh = codex_read_auth_file(login);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->access_token, "new");
    EXPECT_EQ(fresh->account_id, "A");

    struct Case {
        std::optional<std::string> text;  // none: the file is removed
        CodexError::Variant error;
    };
    const Case cases[] = {
        {R"({"tokens":{}})", CodexError::NotLoggedIn},
        {"garbage", CodexError::InvalidAuth},
        {std::nullopt, CodexError::InvalidAuth},
    };
    for (const auto& c : cases) {
        if (c.text) {
            home.write(std::string(kDotAuth), *c.text);
        } else {
            fs::remove(path);
        }
        auto reread = codex_read_auth_file(login);
        ASSERT_FALSE(reread);
        EXPECT_EQ(reread.error().variant, c.error);
    }
}

}  // namespace
}  // namespace tallyfern::providers::codex
