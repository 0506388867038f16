#include "providers/claude/accounts.hpp"

#include <gtest/gtest.h>

#include "claude_test_support.hpp"
#include "providers/provider_helpers.hpp"
#include "usage/usage_test_support.hpp"

namespace tallyfern::providers::claude {
namespace {

namespace fs = std::filesystem;
using usage::testing::LogCapture;

std::string state(std::string_view account, std::string_view org = "", std::string_view mail = "",
                  std::string_view org_name = "") {
    std::string out =
        R"({"numStartups":3,"oauthAccount":{"accountUuid":")" + std::string(account) + "\"";
    if (!org.empty()) {
        out += R"(,"organizationUuid":")" + std::string(org) + "\"";
    }
    if (!mail.empty()) {
        out += R"(,"emailAddress":")" + std::string(mail) + "\"";
    }
    if (!org_name.empty()) {
        out += R"(,"organizationName":")" + std::string(org_name) + "\"";
    }
    return out + R"(,"extra":{}}})";
}

constexpr std::string_view kLogin = R"({"claudeAiOauth":{"accessToken":"tok-1"}})";

struct Fixture : ::testing::Test {
    ClaudeHome home;
    LogCapture log;

    ClaudeAuthSettings settings() const {
        ClaudeAuthSettings s = home.settings();
        s.credential_store = &home.store.memory();
        return s;
    }
    fs::path at(const std::string& relative) const { return home.home.path() / relative; }
    // A configuration folder with a state file and, when asked, a credentials file.
    void folder(const std::string& relative, const std::string& state_text, bool file_login) {
        home.write(relative + "/.claude.json", state_text);
        if (file_login) {
            home.write(relative + "/.credentials.json", std::string(kLogin));
        }
    }
    void store_item(std::string_view folder_text) {
        home.store.put(claude_credential_name(folder_text, settings()), "me", kLogin);
    }
    ClaudeAccountDiscovery discover(std::optional<std::string> config_dir = std::nullopt,
                                    const MonotonicNow& now = std::chrono::steady_clock::now) {
        return discover_claude_accounts(home.home.path(), config_dir, std::nullopt, settings(),
                                        now);
    }
};

TEST_F(Fixture, GroupsFoldersByAccountAndFoldsTheDefaultOnes) {
    home.write(".claude.json", state("AAA", "", "me@example.test", "Home"));
    home.write(".claude/.credentials.json", std::string(kLogin));
    folder(".claude", state("ZZZ"), true);  // a known root: never an extra
    folder(".claude-work", state("BBB", "Org-1", "b@example.test", "Work"), true);
    folder(".claude-work2", state("bbb", "org-1"), false);
    store_item(at(".claude-work2").string());
    folder(".claude-other-org", state("BBB", "org-2", "b@example.test", " "), true);
    folder(".config/claude-same", state("aaa"), true);
    folder(".claude-nologin", state("CCC"), false);
    folder(".claude-broken", "{not json", true);
    folder(".config/claude", state("DDD"), true);  // known root

    const auto found = discover();
    ASSERT_EQ(found.extras.size(), 2u);
    const auto& work = found.extras[0];
    EXPECT_EQ(work.identity_key, sha256_hex("bbb|org-1"));
    EXPECT_EQ(work.identity_key, claude_identity_key("BBB|ORG-1"));
    EXPECT_EQ(work.log_roots, (std::vector<fs::path>{at(".claude-work"), at(".claude-work2")}));
    EXPECT_EQ(work.config_dir, at(".claude-work"));
    EXPECT_EQ(work.config_dir_text, at(".claude-work").string());
    EXPECT_EQ(work.label, "b@example.test (Work)");
    EXPECT_EQ(found.extras[1].identity_key, claude_identity_key("bbb|org-2"));
    EXPECT_EQ(found.extras[1].label, "b@example.test");

    ASSERT_TRUE(found.default_account);
    EXPECT_EQ(found.default_account->identity_key, claude_identity_key("aaa"));
    EXPECT_EQ(found.default_account->log_roots, std::vector<fs::path>{at(".config/claude-same")});
    EXPECT_FALSE(found.default_account->config_dir);
    EXPECT_EQ(found.default_account->label, "me@example.test (Home)");
    EXPECT_EQ(log.count({"claude account discovery completed (2 extra account(s), 1 folded log "
                         "root(s))"}),
              1);
    const std::string text = log.text();
    EXPECT_EQ(text.find("example.test"), std::string::npos);
    EXPECT_EQ(text.find("tok-1"), std::string::npos);
}

TEST_F(Fixture, UnreadableDefaultSuppressesExtras) {
    folder(".claude-work", state("BBB"), true);
    struct Case {
        const char* what;
        std::function<void()> setup;
        std::optional<std::string> config_dir;
    };
    const Case cases[] = {
        {"state without accountUuid",
         [&] { home.write(".claude.json", R"({"oauthAccount":{"emailAddress":"x"}})"); },
         std::nullopt},
        {"state that is not JSON", [&] { home.write(".claude.json", "{"); }, std::nullopt},
        {"comma in the folder", [] {}, at(".claude-work").string() + "," + at(".x").string()},
        {"credentials without state",
         [&] {
             fs::remove(at(".claude.json"));
             home.write(".claude/.credentials.json", std::string(kLogin));
         },
         std::nullopt},
    };
    for (const Case& c : cases) {
        c.setup();
        const auto found = discover(c.config_dir);
        EXPECT_TRUE(found.extras.empty()) << c.what;
        EXPECT_FALSE(found.default_account) << c.what;
    }
    EXPECT_EQ(log.count({"claude extra-account discovery skipped because the default login "
                         "identity is unreadable"}),
              4);
}

TEST_F(Fixture, WithoutDefaultLoginEveryAccountIsExtra) {
    folder(".claude-a", state("aaa"), true);
    folder(".claude", state("bbb"), false);  // known root while CLAUDE_CONFIG_DIR is unset
    store_item(at(".claude").string());
    auto found = discover();
    EXPECT_FALSE(found.default_account);
    ASSERT_EQ(found.extras.size(), 1u);
    EXPECT_EQ(found.extras[0].config_dir, at(".claude-a"));

    // Pointed elsewhere, `.claude` is an ordinary folder and `.claude-a` the default login.
    found = discover("~/.claude-a");
    ASSERT_TRUE(found.default_account);
    EXPECT_EQ(found.default_account->identity_key, claude_identity_key("aaa"));
    ASSERT_EQ(found.extras.size(), 1u);
    EXPECT_EQ(found.extras[0].config_dir, at(".claude"));
    EXPECT_EQ(claude_read_login_identity(ClaudeAccountLogin{at(".claude"), at(".claude").string()},
                                         settings()),
              claude_identity_key("bbb"));
    EXPECT_EQ(claude_read_login_identity(ClaudeDefaultLogin{}, settings()), std::nullopt);
}

TEST_F(Fixture, StoreProbeTriesTheHomeRelativeSpelling) {
    // HOME is a link to the real home: the folder is listed under the link.
    const fs::path real = at("real-home");
    fs::create_directories(real / ".claude-x");
    home.write("real-home/.claude-x/.claude.json", state("eee"));
    const fs::path link = at("home-link");
    fs::create_directory_symlink(real, link);
    store_item("~/.claude-x");
    const auto found = discover_claude_accounts(link, std::nullopt, std::nullopt, settings());
    ASSERT_EQ(found.extras.size(), 1u);
    EXPECT_EQ(found.extras[0].config_dir_text, "~/.claude-x");
    EXPECT_EQ(found.extras[0].config_dir, fs::canonical(real / ".claude-x"));
}

TEST_F(Fixture, BudgetStopsTheFolderLoop) {
    for (const char* name : {".claude-1", ".claude-2", ".claude-3", ".claude-4"}) {
        folder(name, state(std::string("id") + name), true);
    }
    auto t = std::chrono::steady_clock::time_point{};
    const MonotonicNow clock = [&] {
        const auto now = t;
        t += std::chrono::milliseconds(100);
        return now;
    };
    const auto found = discover(std::nullopt, clock);
    // The home's .cache is examined first; .claude-3 is looked at exactly at 400 ms, which is
    // still within the budget.
    ASSERT_EQ(found.extras.size(), 3u);
    EXPECT_EQ(found.extras.back().config_dir, at(".claude-3"));
    EXPECT_EQ(log.count({"claude extra-account discovery reached its time budget"}), 1);
}

TEST(ClaudeIdentity, FromStateDocuments) {
    struct Case {
        std::string text;
        std::optional<std::string> key;
        std::optional<std::string> label;
    };
    const Case cases[] = {
        {state(" AbC ", " OrG "), "abc|org", std::nullopt},
        {state("abc", " "), "abc", std::nullopt},
        {state("abc", "", "", " Org "), "abc", "Org"},
        {R"({"oauthAccount":{"accountUuid":"  ","organizationUuid":"o"}})", std::nullopt,
         std::nullopt},
        {R"({"oauthAccount":null})", std::nullopt, std::nullopt},
        {R"({"oauthAccount":{"accountUuid":"a","emailAddress":null}})", "a", std::nullopt},
        {"[]", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto identity = claude_identity_from_state(c.text);
        EXPECT_EQ(identity ? std::optional(identity->key_text) : std::nullopt, c.key) << c.text;
        if (identity) {
            EXPECT_EQ(identity->label, c.label) << c.text;
        }
    }
}

TEST(ClaudeAccountNames, DisplayNames) {
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {"me@example.test (Acme Ltd)", "Claude \u2014 Acme Ltd"},
        {" a (b) (Org) ", "Claude \u2014 Org"},
        {"me@example.test ()", "Claude \u2014 me@example.test ()"},
        {"me@example.test ( )", "Claude \u2014 me@example.test ( )"},
        {"Solo", "Claude \u2014 Solo"},
        {"  ", "claude@0123abcd"},
        {std::nullopt, "claude@0123abcd"},
    };
    for (const auto& [label, name] : cases) {
        EXPECT_EQ(claude_account_display_name(label, "claude@0123abcd"), name);
    }
}

struct Records : Fixture {
    tallyfern::testing::TempDir dir;

    storage::StorageHandle open() {
        auto opened = storage::storage_open_database(dir.path() / "tallyfern.db");
        EXPECT_TRUE(opened);
        return opened ? std::move(*opened) : nullptr;
    }
    ClaudeAccounts accounts(storage::Storage& storage) {
        auto result = claude_config_dirs(storage, settings());
        EXPECT_TRUE(result) << (result ? "" : result.error().debug_form());
        return result ? std::move(*result) : ClaudeAccounts{};
    }
};

TEST_F(Records, IdsStayTheSameAcrossStarts) {
    home.write(".claude.json", state("aaa"));
    folder(".claude-z", state("zzz", "", "z@example.test", "Zed"), true);
    folder(".claude-y", state("yyy"), true);
    std::vector<std::string> first;
    {
        auto storage = open();
        const auto found = accounts(*storage);
        ASSERT_TRUE(found.default_account);
        EXPECT_EQ(found.default_account->provider_id, "claude");
        EXPECT_EQ(found.default_account->display_name, "Claude");
        ASSERT_EQ(found.extras.size(), 2u);
        for (const auto& extra : found.extras) {
            EXPECT_EQ(extra.provider_id, "claude@" + extra.identity_key.substr(0, 8));
            first.push_back(extra.provider_id);
        }
        EXPECT_LT(found.extras[0].provider_id, found.extras[1].provider_id);
    }
    auto storage = open();
    const auto again = accounts(*storage);
    ASSERT_EQ(again.extras.size(), 2u);
    EXPECT_EQ(again.default_account->provider_id, "claude");
    EXPECT_EQ(again.extras[0].provider_id, first[0]);
    EXPECT_EQ(again.extras[1].provider_id, first[1]);
    const auto rows = storage::storage_list_family_account_records(*storage, "claude");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 3u);
    for (const auto& row : *rows) {
        if (row.identity_key == claude_identity_key("zzz")) {
            EXPECT_EQ(row.payload, R"x({"label":"z@example.test (Zed)"})x");
        } else {
            EXPECT_EQ(row.payload, "{}");
        }
    }
}

TEST_F(Records, TakenIdsLabelsAndBrokenPayloads) {
    home.write(".claude.json", state("aaa"));
    folder(".claude-b", state("bbb"), true);
    const std::string key_a = claude_identity_key("aaa");
    const std::string key_b = claude_identity_key("bbb");
    auto storage = open();
    // "claude" belongs to somebody else, b's first choice is taken, a's row has a label.
    ASSERT_TRUE(
        storage::storage_upsert_account_record(*storage, "claude", "other", "claude", "{}"));
    ASSERT_TRUE(storage::storage_upsert_account_record(*storage, "claude", "other2",
                                                       "claude@" + key_b.substr(0, 8), "not json"));
    ASSERT_TRUE(storage::storage_upsert_account_record(
        *storage, "claude", key_a, "claude@" + key_a.substr(0, 8),
        R"x({"label":"kept (Org)","customName":"Mine"})x"));
    const auto found = accounts(*storage);
    ASSERT_TRUE(found.default_account);
    EXPECT_EQ(found.default_account->provider_id, "claude@" + key_a.substr(0, 8));
    EXPECT_EQ(found.default_account->label, "kept (Org)");
    EXPECT_EQ(found.default_account->display_name, "Claude \u2014 Org");
    ASSERT_EQ(found.extras.size(), 1u);
    EXPECT_EQ(found.extras[0].provider_id, "claude@" + sha256_hex(key_b + ":1").substr(0, 8));
    EXPECT_EQ(found.extras[0].display_name, found.extras[0].provider_id);
    EXPECT_EQ(found.extras[0].login_location().index(), 1u);
}

}  // namespace
}  // namespace tallyfern::providers::claude
