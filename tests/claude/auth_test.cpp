#include "providers/claude/auth.hpp"

#include <gtest/gtest.h>

#include "claude_test_support.hpp"
#include "providers/provider_helpers.hpp"

namespace tallyfern::providers::claude {
namespace {

namespace fs = std::filesystem;

std::string login_json(std::string_view token, std::string_view extra = "") {
    return std::string(R"({"claudeAiOauth":{"accessToken":")") + std::string(token) + "\"" +
           std::string(extra) + "}}";
}

constexpr std::string_view kFileMembers =
    R"(,"refreshToken":"r1","expiresAt":1750000000123.5,"subscriptionType":"max",)"
    R"("rateLimitTier":"default_claude_max_20x","scopes":["user:inference"])";

// "<origin> <token>[ env]" for each candidate; file paths relative to the home.
std::vector<std::string> describe(const ClaudeHome& home,
                                  const std::vector<ClaudeLoginCandidate>& candidates) {
    std::vector<std::string> out;
    for (const auto& candidate : candidates) {
        std::string text;
        if (const auto* file = std::get_if<ClaudeCredentialFile>(&candidate.origin)) {
            text = "file:" + file->path.lexically_relative(home.home.path()).string();
        } else if (const auto* item = std::get_if<ClaudeCredentialStoreItem>(&candidate.origin)) {
            text = "store:" + item->service + ":" + item->account;
        } else {
            text = "environment";
        }
        text += " " + candidate.oauth.access_token.value_or("<none>");
        if (candidate.from_environment) {
            text += " env";
        }
        out.push_back(std::move(text));
    }
    return out;
}

TEST(ClaudeLogins, DefaultCandidatesPerSourceAndEnvironment) {
    struct Case {
        std::string name;
        std::optional<std::string> file;                         // .claude/.credentials.json
        std::vector<std::pair<std::string, std::string>> items;  // service, account -> token "s"
        std::vector<std::pair<std::string, std::string>> variables;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"nothing", {}, {}, {}, {}},
        {"token alone", {}, {}, {{"CLAUDE_CODE_OAUTH_TOKEN", "  tok \n"}}, {"environment tok env"}},
        {"blank token is unset", {}, {}, {{"CLAUDE_CODE_OAUTH_TOKEN", " \t "}}, {}},
        {"file", login_json(" f ", kFileMembers), {}, {}, {"file:.claude/.credentials.json  f "}},
        {"file lacking the profile scope and a token",
         login_json("f", kFileMembers),
         {},
         {{"CLAUDE_CODE_OAUTH_TOKEN", "tok"}},
         {"environment tok env"}},
        {"file with the profile scope and a token",
         login_json("f", R"(,"scopes":["a","user:profile"])"),
         {},
         {{"CLAUDE_CODE_OAUTH_TOKEN", "tok"}},
         {"file:.claude/.credentials.json f", "environment tok env"}},
        {"empty scopes pass",
         login_json("f", R"(,"scopes":[])"),
         {},
         {{"CLAUDE_CODE_OAUTH_TOKEN", "tok"}},
         {"file:.claude/.credentials.json f", "environment tok env"}},
        {"no scopes pass",
         login_json("f"),
         {},
         {{"CLAUDE_CODE_OAUTH_TOKEN", "tok"}},
         {"file:.claude/.credentials.json f", "environment tok env"}},
        {"store item of the user",
         {},
         {{"Claude Code-credentials", "me"}},
         {},
         {"store:Claude Code-credentials:me s"}},
        {"store item of the empty account",
         {},
         {{"Claude Code-credentials", ""}},
         {},
         {"store:Claude Code-credentials: s"}},
        {"file first, store not read",
         login_json("f"),
         {{"Claude Code-credentials", "me"}},
         {},
         {"file:.claude/.credentials.json f"}},
        {"a file without a token falls back to the store",
         login_json("  "),
         {{"Claude Code-credentials", "me"}},
         {},
         {"store:Claude Code-credentials:me s"}},
        {"an unreadable file falls back to the store",
         std::string("{not json"),
         {{"Claude Code-credentials", "me"}},
         {},
         {"store:Claude Code-credentials:me s"}},
        {"an item of another variant is not found",
         {},
         {{"Claude Code-staging-oauth-credentials", "me"}},
         {},
         {}},
        {"staging variant item",
         {},
         {{"Claude Code-staging-oauth-credentials", "me"}},
         {{"USER_TYPE", "ant"}, {"USE_STAGING_OAUTH", "1"}},
         {"store:Claude Code-staging-oauth-credentials:me s"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClaudeHome home;
        if (c.file) {
            home.write(".claude/.credentials.json", *c.file);
        }
        for (const auto& [service, account] : c.items) {
            home.store.put(service, account, login_json("s"));
        }
        for (const auto& [name, value] : c.variables) {
            home.variables->set(name, value);
        }
        const auto candidates = load_claude_credentials(ClaudeDefaultLogin{}, home.settings());
        EXPECT_EQ(describe(home, candidates), c.expected);
        EXPECT_EQ(claude_has_credentials(ClaudeDefaultLogin{}, home.settings()),
                  !c.expected.empty());
    }
}

TEST(ClaudeLogins, EnvironmentCandidateCopiesTheFileLogin) {
    ClaudeHome home;
    home.variables->set("CLAUDE_CODE_OAUTH_TOKEN", "tok");
    auto candidates = load_claude_credentials(ClaudeDefaultLogin{}, home.settings());
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0].oauth, ClaudeOAuth{[] {
                  ClaudeOAuth only;
                  only.access_token = "tok";
                  return only;
              }()})
        << "all members but the token absent";

    home.write(".claude/.credentials.json", login_json("f", kFileMembers));
    candidates = load_claude_credentials(ClaudeDefaultLogin{}, home.settings());
    ASSERT_EQ(candidates.size(), 1u);
    const ClaudeOAuth& oauth = candidates[0].oauth;
    EXPECT_TRUE(candidates[0].from_environment);
    EXPECT_EQ(oauth.access_token, "tok");
    EXPECT_EQ(oauth.refresh_token, "r1");
    EXPECT_EQ(oauth.expires_at, 1750000000123.5);
    EXPECT_EQ(oauth.subscription_type, "max");
    EXPECT_EQ(oauth.rate_limit_tier, "default_claude_max_20x");
    EXPECT_EQ(oauth.scopes, std::vector<std::string>{"user:inference"});
    EXPECT_TRUE(claude_credential_sources(ClaudeDefaultLogin{}, home.settings()).empty())
        << "the file login was dropped by the scope rule; the token never is a source";
}

TEST(ClaudeLogins, FoldersAndStoreLookupOrder) {
    {
        SCOPED_TRACE("CLAUDE_CONFIG_DIR names the folder; its own item is tried first");
        ClaudeHome home;
        const std::string folder = (home.home.path() / "alt").string();
        home.variables->set("CLAUDE_CONFIG_DIR", folder);
        home.write(".claude/.credentials.json", login_json("home"));
        EXPECT_TRUE(load_claude_credentials(ClaudeDefaultLogin{}, home.settings()).empty());
        const std::string own = claude_credential_name(folder, home.settings());
        EXPECT_EQ(home.store.reads(),
                  (std::vector<std::string>{own + ":me", own + ":", "Claude Code-credentials:me",
                                            "Claude Code-credentials:"}));
        home.write("alt/.credentials.json", login_json("alt"));
        EXPECT_EQ(describe(home, load_claude_credentials(ClaudeDefaultLogin{}, home.settings())),
                  std::vector<std::string>{"file:alt/.credentials.json alt"});
    }
    {
        SCOPED_TRACE("USER and USERNAME unset: the empty account alone");
        ClaudeHome home;
        home.variables->unset("USER");
        EXPECT_TRUE(load_claude_credentials(ClaudeDefaultLogin{}, home.settings()).empty());
        EXPECT_EQ(home.store.reads(), std::vector<std::string>{"Claude Code-credentials:"});
        home.variables->set("USERNAME", " win ");
        EXPECT_EQ(claude_credential_accounts(home.settings()),
                  (std::vector<std::string>{"win", ""}));
    }
    {
        SCOPED_TRACE("an item without a login does not end the search");
        ClaudeHome home;
        home.store.put(kDefaultService, "me", login_json(""));
        home.store.put(kDefaultService, "", login_json("second"));
        EXPECT_EQ(describe(home, load_claude_credentials(ClaudeDefaultLogin{}, home.settings())),
                  std::vector<std::string>{"store:Claude Code-credentials: second"});
    }
    {
        SCOPED_TRACE("HOME, else USERPROFILE, else the relative folder .claude");
        ClaudeHome home;
        home.variables->unset("HOME");
        home.variables->set("USERPROFILE", (home.home.path() / "profile").string());
        home.write("profile/.claude/.credentials.json", login_json("p"));
        EXPECT_EQ(describe(home, load_claude_credentials(ClaudeDefaultLogin{}, home.settings())),
                  std::vector<std::string>{"file:profile/.claude/.credentials.json p"});
        home.variables->unset("USERPROFILE");
        const auto sources = claude_credential_sources(ClaudeDefaultLogin{}, home.settings());
        EXPECT_TRUE(sources.empty());
        // The relative folder is read against the working folder.
        const fs::path saved = fs::current_path();
        fs::current_path(home.home.path() / "profile");
        const auto relative = load_claude_credentials(ClaudeDefaultLogin{}, home.settings());
        fs::current_path(saved);
        ASSERT_EQ(relative.size(), 1u);
        EXPECT_EQ(std::get<ClaudeCredentialFile>(relative[0].origin).path,
                  fs::path(".claude/.credentials.json"));
    }
}

TEST(ClaudeLogins, AccountLocationUsesItsFolderAndItsItemOnly) {
    ClaudeHome home;
    home.variables->set("CLAUDE_CODE_OAUTH_TOKEN", "tok");
    home.store.put(kDefaultService, "me", login_json("default"));
    const ClaudeAccountLogin account{home.home.path() / "work", "~\\Work"};
    EXPECT_TRUE(load_claude_credentials(account, home.settings()).empty())
        << "neither the token nor the default item";
    const std::string own = claude_credential_name("~/Work", home.settings());
    EXPECT_EQ(home.store.reads(), (std::vector<std::string>{own + ":me", own + ":"}));

    home.store.put(own, "", login_json("item", R"(,"scopes":["x"])"));
    EXPECT_EQ(describe(home, load_claude_credentials(account, home.settings())),
              std::vector<std::string>{"store:" + own + ": item"})
        << "no scope rule for accounts";
    home.write("work/.credentials.json", login_json("file"));
    EXPECT_EQ(describe(home, load_claude_credentials(account, home.settings())),
              std::vector<std::string>{"file:work/.credentials.json file"});
}

TEST(ClaudeLogins, CredentialNames) {
    ClaudeHome home;
    const auto settings = home.settings();
    const std::string slashed = "C:/Users/Me/.claude-work";
    const std::string expected = "Claude Code-credentials-" + sha256_hex(slashed).substr(0, 8);
    EXPECT_EQ(claude_credential_name("C:\\Users\\Me\\.claude-work", settings), expected);
    EXPECT_EQ(claude_credential_name(slashed, settings), expected);
    EXPECT_NE(claude_credential_name("c:/users/me/.claude-work", settings), expected);
    EXPECT_NE(claude_credential_name(slashed + "/", settings), expected) << "kept as written";

    home.variables->set("CLAUDE_CODE_CUSTOM_OAUTH_URL", "https://oauth.example.test");
    EXPECT_EQ(claude_default_credential_service(settings), "Claude Code-custom-oauth-credentials");
    EXPECT_EQ(claude_credential_name(slashed, settings),
              "Claude Code-custom-oauth-credentials-" + sha256_hex(slashed).substr(0, 8));
}

TEST(ClaudeLogins, EndpointVariants) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> process;
        SavedEnvironment saved;
        ClaudeOAuthEndpoint expected;
    };
    const ClaudeOAuthEndpoint production{"https://api.example.test", ""};
    const ClaudeOAuthEndpoint staging{"https://staging.example.test", "-staging-oauth"};
    const ClaudeOAuthEndpoint local{"http://localhost:8000", "-local-oauth"};
    const std::vector<Case> cases = {
        {"nothing set", {}, {}, production},
        {"ant with neither switch", {{"USER_TYPE", "ant"}}, {}, production},
        {"local", {{"USER_TYPE", "ant"}, {"USE_LOCAL_OAUTH", "yes"}}, {}, local},
        {"local with its base",
         {{"USER_TYPE", "ant"},
          {"USE_LOCAL_OAUTH", "1"},
          {"CLAUDE_LOCAL_OAUTH_API_BASE", "http://127.0.0.1:9"}},
         {},
         {"http://127.0.0.1:9", "-local-oauth"}},
        {"local switch FALSE",
         {{"USER_TYPE", "ant"}, {"USE_LOCAL_OAUTH", "FALSE"}},
         {},
         production},
        {"local before staging",
         {{"USER_TYPE", "ant"}, {"USE_LOCAL_OAUTH", "on"}, {"USE_STAGING_OAUTH", "1"}},
         {},
         local},
        {"staging", {{"USER_TYPE", "ant"}, {"USE_STAGING_OAUTH", "whatever"}}, {}, staging},
        {"USER_TYPE is case-sensitive",
         {{"USER_TYPE", "Ant"}, {"USE_STAGING_OAUTH", "1"}},
         {},
         production},
        {"process USER_TYPE is trimmed",
         {{"USER_TYPE", " ant "}, {"USE_STAGING_OAUTH", "1"}},
         {},
         staging},
        {"saved USER_TYPE is not trimmed",
         {{"USE_STAGING_OAUTH", "1"}},
         {{"USER_TYPE", "ant "}},
         production},
        {"saved values answer", {}, {{"USER_TYPE", "ant"}, {"USE_STAGING_OAUTH", ""}}, staging},
        {"custom wins over everything",
         {{"USER_TYPE", "ant"},
          {"USE_LOCAL_OAUTH", "1"},
          {"CLAUDE_CODE_CUSTOM_OAUTH_URL", " https://x.test/p "}},
         {},
         {"https://x.test/p", "-custom-oauth"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClaudeHome home;
        for (const auto& [name, value] : c.process) {
            home.variables->set(name, value);
        }
        home.environment.install(c.saved);
        home.environment.install(
            SavedEnvironment{{"CLAUDE_CODE_CUSTOM_OAUTH_URL", "https://late"}});
        EXPECT_EQ(claude_oauth_endpoint_variant(home.settings()), c.expected);
    }
}

TEST(ClaudeLogins, CredentialBlobs) {
    const std::string plain = login_json("tok");
    struct Case {
        std::string name;
        std::string blob;
        bool login;
    };
    const std::vector<Case> cases = {
        {"JSON", plain, true},
        {"lower-case hex", hex_of(plain), true},
        {"upper-case hex in new lines", "\n" + hex_of(plain, true) + "\r\n", true},
        {"odd digit count", hex_of(plain) + "a", false},
        {"a stray character", hex_of(plain).replace(4, 1, "g"), false},
        {"blanks inside", hex_of(plain).insert(4, "  "), false},
        {"hex with a byte that is not UTF-8", hex_of(plain) + "\xff", false},
        {"hex of bytes that are not UTF-8",
         hex_of("{\"claudeAiOauth\":{\"accessToken\":\"\xff\"}}"), false},
        {"a repeated login member", R"({"claudeAiOauth":{"accessToken":"a","accessToken":"b"}})",
         false},
        {"a repeated login", login_json("a").insert(1, R"("claudeAiOauth":null,)"), false},
        {"other members repeated are ignored",
         R"({"x":1,"x":2,"claudeAiOauth":{"accessToken":"a","y":[],"y":{}}})", true},
        {"blank token", login_json(" \u00a0 "), false},
        {"null token", R"({"claudeAiOauth":{"accessToken":null}})", false},
        {"no login", R"({"claudeAiOauth":null})", false},
        {"scopes not a text list", login_json("a", R"(,"scopes":"user:profile")"), false},
        {"scopes with a number", login_json("a", R"(,"scopes":["a",1])"), false},
        {"expiresAt as text", login_json("a", R"(,"expiresAt":"1")"), false},
        {"an array", "[]", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(claude_blob_has_access_token(c.blob), c.login);
    }
    auto oauth = claude_login_from_blob(hex_of(login_json(" tok ", kFileMembers)));
    ASSERT_TRUE(oauth);
    EXPECT_EQ(oauth->access_token, " tok ") << "kept untrimmed";
    EXPECT_EQ(oauth->rate_limit_tier, "default_claude_max_20x");
}

// The fingerprint's byte layout, built independently.
std::string field(std::optional<std::string_view> text) {
    if (!text) {
        return std::string(1, '\0');
    }
    std::string out(1, '\1');
    std::uint64_t size = text->size();
    for (int i = 0; i < 8; ++i) {
        out.push_back(static_cast<char>((size >> (8 * i)) & 0xff));
    }
    return out + std::string(*text);
}

std::string hex_stamp(const std::array<std::uint8_t, 32>& stamp) {
    return hex_of(std::string_view(reinterpret_cast<const char*>(stamp.data()), stamp.size()));
}

TEST(ClaudeLogins, Fingerprints) {
    ClaudeOAuth oauth;
    oauth.access_token = "a";
    oauth.subscription_type = "";
    const std::string layout = field("a") + field(std::nullopt) + std::string(1, '\0') + field("") +
                               field(std::nullopt) + std::string(1, '\0');
    EXPECT_EQ(hex_stamp(claude_oauth_fingerprint(oauth)), sha256_hex(layout));

    oauth.expires_at = 1.0;
    oauth.scopes = std::vector<std::string>{"s"};
    const std::string with_number_and_list =
        field("a") + field(std::nullopt) + std::string("\1\0\0\0\0\0\0\xf0\x3f", 9) + field("") +
        field(std::nullopt) + std::string("\1\1\0\0\0\0\0\0\0", 9) + field("s").substr(1);
    EXPECT_EQ(hex_stamp(claude_oauth_fingerprint(oauth)), sha256_hex(with_number_and_list));

    ClaudeOAuth later = oauth;
    later.expires_at = 2.0;
    EXPECT_NE(claude_oauth_fingerprint(later), claude_oauth_fingerprint(oauth));
    ClaudeOAuth absent = oauth;
    absent.subscription_type.reset();
    EXPECT_NE(claude_oauth_fingerprint(absent), claude_oauth_fingerprint(oauth))
        << "absent and empty differ";
}

TEST(ClaudeLogins, SourcesNoticeAChangedLogin) {
    ClaudeHome home;
    home.variables->set("CLAUDE_CODE_OAUTH_TOKEN", "tok");
    home.write(".claude/.credentials.json", login_json("a"));
    const auto before = claude_credential_sources(ClaudeDefaultLogin{}, home.settings());
    ASSERT_EQ(before.size(), 1u) << "the environment candidate is no source";
    EXPECT_TRUE(claude_credential_sources_equal(
        before, claude_credential_sources(ClaudeDefaultLogin{}, home.settings())));

    home.variables->set("CLAUDE_CODE_OAUTH_TOKEN", "another");
    EXPECT_TRUE(claude_credential_sources_equal(
        before, claude_credential_sources(ClaudeDefaultLogin{}, home.settings())));

    home.write(".claude/.credentials.json", login_json("a", R"(,"expiresAt":5)"));
    EXPECT_FALSE(claude_credential_sources_equal(
        before, claude_credential_sources(ClaudeDefaultLogin{}, home.settings())));

    fs::remove(home.home.path() / ".claude/.credentials.json");
    home.store.put(kDefaultService, "me", login_json("a"));
    const auto from_store = claude_credential_sources(ClaudeDefaultLogin{}, home.settings());
    ASSERT_EQ(from_store.size(), 1u);
    EXPECT_EQ(from_store[0].stamp, before[0].stamp) << "same login";
    EXPECT_FALSE(claude_credential_sources_equal(before, from_store)) << "another origin";

    home.store.memory().remove(kDefaultService, "me").value();
    EXPECT_FALSE(claude_credential_sources_equal(
        before, claude_credential_sources(ClaudeDefaultLogin{}, home.settings())));
}

}  // namespace
}  // namespace tallyfern::providers::claude
