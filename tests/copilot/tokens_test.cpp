#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "providers/copilot/tokens.hpp"
#include "support/fakes.hpp"
#include "support/temp_home.hpp"

namespace tallyfern::providers::copilot {
namespace {

namespace fs = std::filesystem;
using testing::FakeEnvironment;

std::optional<std::string> text_of(const std::optional<Token>& token) {
    return token ? std::optional<std::string>(std::string(token->view())) : std::nullopt;
}

TEST(CopilotPaths, Lists) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> vars;
        std::vector<fs::path> json_files;
        std::vector<fs::path> hosts_files;
    };
    const std::vector<Case> cases = {
        {"home only",
         {{"HOME", "/h"}},
         {"/h/.config/github-copilot/apps.json", "/h/.config/github-copilot/hosts.json"},
         {"/h/.config/gh/hosts.yml"}},
        {"xdg equal to the home config: listed once",
         {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/h/.config"}},
         {"/h/.config/github-copilot/apps.json", "/h/.config/github-copilot/hosts.json"},
         {"/h/.config/gh/hosts.yml"}},
        {"xdg, appdata and home",
         {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/x"}, {"APPDATA", "/a"}},
         {"/x/github-copilot/apps.json", "/x/github-copilot/hosts.json",
          "/h/.config/github-copilot/apps.json", "/h/.config/github-copilot/hosts.json"},
         {"/x/gh/hosts.yml", "/a/GitHub CLI/hosts.yml", "/h/.config/gh/hosts.yml"}},
        {"GH_CONFIG_DIR alone",
         {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/x"}, {"APPDATA", "/a"}, {"GH_CONFIG_DIR", "/g"}},
         {"/x/github-copilot/apps.json", "/x/github-copilot/hosts.json",
          "/h/.config/github-copilot/apps.json", "/h/.config/github-copilot/hosts.json"},
         {"/g/hosts.yml"}},
        {"empty variables are unset; USERPROFILE stands in for HOME",
         {{"USERPROFILE", "/u"}, {"XDG_CONFIG_HOME", ""}, {"GH_CONFIG_DIR", ""}},
         {"/u/.config/github-copilot/apps.json", "/u/.config/github-copilot/hosts.json"},
         {"/u/.config/gh/hosts.yml"}},
        {"no home: relative paths",
         {},
         {".config/github-copilot/apps.json", ".config/github-copilot/hosts.json"},
         {".config/gh/hosts.yml"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeEnvironment env;
        for (const auto& [name, value] : c.vars) {
            env.set(name, value);
        }
        const auto sources = copilot_config_paths(env);
        EXPECT_EQ(sources.json_token_files, c.json_files);
        EXPECT_EQ(sources.gh_hosts_files, c.hosts_files);
    }
}

TEST(CopilotTokens, AppsJson) {
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::string> token;
    };
    const std::vector<Case> cases = {
        {"plain host", R"({"github.com": {"oauth_token": "gho_a"}})", "gho_a"},
        {"first suffix in key order wins",
         R"({"github.com:zeta": {"oauth_token": "z"}, "github.com:alpha": {"oauth_token": "a"}})",
         "a"},
        {"member without a text passed over",
         R"({"github.com:a": {"oauth_token": 5}, "github.com:b": {"oauth_token": "b"}})", "b"},
        {"empty text ends the search",
         R"({"github.com:a": {"oauth_token": ""}, "github.com:b": {"oauth_token": "b"}})", ""},
        {"other hosts and bare prefix ignored",
         R"({"github.com:": {"oauth_token": "x"}, "github.company": {"oauth_token": "y"},
             "ghe.io": {"oauth_token": "z"}})",
         std::nullopt},
        {"array", R"([{"github.com": {"oauth_token": "x"}}])", std::nullopt},
        {"not JSON", "oauth_token: x", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(copilot_apps_token(c.bytes), c.token) << c.name;
    }
}

TEST(CopilotTokens, HostsYml) {
    struct Case {
        const char* name;
        std::string text;
        std::string key;
        std::optional<std::string> value;
    };
    const std::vector<Case> cases = {
        {"double quotes", "github.com:\n    oauth_token: \"gho_q\"\n", "oauth_token", "gho_q"},
        {"single quotes and CRLF", "github.com:\r\n  oauth_token: ' gho_s '\r\n", "oauth_token",
         "gho_s"},
        {"other host ignored", "ghe.example.com:\n  oauth_token: other\ngithub.com:\n  user: me\n",
         "oauth_token", std::nullopt},
        {"nested users map",
         "github.com:\n  users:\n    me:\n      oauth_token: gho_n\n  user: me\n", "oauth_token",
         "gho_n"},
        {"empty value passed over", "github.com:\n  oauth_token: \"\"\n\n  oauth_token: gho_2\n",
         "oauth_token", "gho_2"},
        {"section closed by the next top-level line",
         "github.com:\n  user: me\nother:\n  oauth_token: x\n", "oauth_token", std::nullopt},
        {"user key", "github.com:\n  oauth_token: t\n  user: octo\n", "user", "octo"},
        {"key prefix is no match", "github.com:\n  oauth_token_old: t\n", "oauth_token",
         std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gh_hosts_value(c.text, c.key), c.value) << c.name;
    }
}

TEST(CopilotTokens, Sanitize) {
    struct Case {
        std::string text;
        std::optional<std::string> token;
    };
    const std::vector<Case> cases = {
        {"  gho_abc\n", "gho_abc"},
        {"\xE2\x80\x83gho\xC3\xA9\xE2\x80\x83", "gho\xC3\xA9"},  // em spaces trimmed
        {"gho abc", std::nullopt},
        {"gho\xC2\xA0"
         "abc",
         std::nullopt},  // no-break space inside
        {"gho\x01"
         "abc",
         std::nullopt},
        {"gho\xC2\x85"
         "abc",
         std::nullopt},  // C1 control
        {"gho\x7F", std::nullopt},
        {"", std::nullopt},
        {" \t ", std::nullopt},
        {std::string(4096, 'a'), std::string(4096, 'a')},
        {std::string(4097, 'a'), std::nullopt},
        {"\xFF\xFE", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text_of(sanitize_token(std::string_view(c.text))), c.token) << c.text.size();
        std::string owned = c.text;
        EXPECT_EQ(text_of(sanitize_token(std::move(owned))), c.token);
        EXPECT_TRUE(owned.empty());
    }
}

TEST(CopilotTokens, DecodeCredential) {
    EXPECT_EQ(text_of(decode_gh_credential("  gho_plain \n")), "gho_plain");
    // "gho_b64" in Base64.
    EXPECT_EQ(text_of(decode_gh_credential("go-keyring-base64:Z2hvX2I2NA==")), "gho_b64");
    EXPECT_EQ(text_of(decode_gh_credential("go-keyring-base64:!!!")), std::nullopt);
    EXPECT_EQ(text_of(decode_gh_credential("\xFF")), std::nullopt);
}

TEST(CopilotTokens, FileReader) {
    testing::TempHome home;
    const fs::path ok = home.write_file("a.json", "{}");
    EXPECT_EQ(read_token_file(ok), "{}");
    const fs::path big = home.write_file("big.json", std::string(kTokenFileCap + 1, ' '));
    EXPECT_FALSE(read_token_file(big));
    EXPECT_TRUE(read_token_file(home.write_file("cap.json", std::string(kTokenFileCap, ' '))));
    fs::create_directories(home.path() / "dir/apps.json");
    EXPECT_FALSE(read_token_file(home.path() / "dir/apps.json"));
    fs::create_symlink(ok, home.path() / "link.json");
    EXPECT_EQ(read_token_file(home.path() / "link.json"), "{}");
    EXPECT_FALSE(read_token_file(home.path() / "missing.json"));
}

// A `gh` script in a folder of its own, for the PATH of a fake environment.
class FakeGh {
  public:
    explicit FakeGh(const std::string& body) {
        const fs::path script = dir_.path() / "gh";
        std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(script, fs::perms::owner_all);
    }
    std::string path() const { return dir_.path().string(); }

  private:
    testing::TempDir dir_;
};

TEST(CopilotTokens, GhTool) {
    struct Case {
        const char* name;
        std::string body;
        std::optional<std::string> token;
    };
    const std::vector<Case> cases = {
        {"token with line feed",
         R"([ "$1 $2 $3 $4" = "auth token --hostname github.com" ] || exit 3
[ "$GH_PROMPT_DISABLED$GIT_TERMINAL_PROMPT" = "10" ] || exit 4
printf 'gho_cli\n')",
         "gho_cli"},
        {"exit 1", "echo gho_cli; exit 1", std::nullopt},
        {"5 KB of output", "head -c 5000 /dev/zero | tr '\\0' a", std::nullopt},
        {"not UTF-8", "printf 'gho\\377'", std::nullopt},
        {"waits for input: killed", "exec sleep 30", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeGh gh(c.body);
        GhRunSettings settings;
        settings.time_limit = std::chrono::milliseconds(500);
        EXPECT_EQ(text_of(run_gh_auth_token(settings, gh.path())), c.token);
    }
}

TEST(CopilotTokens, GhOnlyFromAbsolutePathEntries) {
    FakeGh gh("echo gho_cli");
    const fs::path saved = fs::current_path();
    fs::current_path(gh.path());
    EXPECT_FALSE(run_gh_auth_token({}, ":.:bin"));
    fs::current_path(saved);
    EXPECT_EQ(text_of(run_gh_auth_token({}, "/nonexistent:" + gh.path())), "gho_cli");
}

TEST(CopilotTokens, CandidateOrder) {
    testing::TempHome home;
    home.write_file(".config/github-copilot/apps.json", R"({"github.com": {"oauth_token": "a"}})");
    home.write_file(".config/github-copilot/hosts.json", "[]");
    home.write_file(".config/gh/hosts.yml", "github.com:\n  oauth_token: h\n  user: me\n");
    FakeGh gh("echo c");
    FakeEnvironment env{{"HOME", home.path().string()}, {"PATH", gh.path()}};
    CopilotTokenSources sources = copilot_config_paths(env);
    std::vector<std::string> account_lookups;
    sources.credentials.with_account = [&](std::string_view service, std::string_view account) {
        account_lookups.push_back(std::string(service) + "/" + std::string(account));
        return std::optional<platform::SecretBytes>(
            platform::SecretBytes("go-keyring-base64:aw=="));
    };
    std::vector<std::optional<std::string>> seen;
    for_each_token_candidate(sources, [&](std::optional<Token> token) {
        seen.push_back(text_of(token));
        return true;
    });
    const std::vector<std::optional<std::string>> expected = {"a", std::nullopt, "h",
                                                              "c", "k",          std::nullopt};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(account_lookups, std::vector<std::string>{"gh:github.com/me"});

    // A stop ends the walk: `gh` is not started.
    seen.clear();
    for_each_token_candidate(sources, [&](std::optional<Token> token) {
        seen.push_back(text_of(token));
        return !token;
    });
    EXPECT_EQ(seen.size(), 1u);
}

}  // namespace
}  // namespace tallyfern::providers::copilot
