#include <gtest/gtest.h>

#include "providers/hosts.hpp"
#include "providers/provider_environment.hpp"
#include "support/fakes.hpp"

namespace tallyfern::providers {
namespace {

struct Cell {
    std::shared_ptr<testing::FakeEnvironment> variables =
        std::make_shared<testing::FakeEnvironment>();
    ProviderEnvironment environment{variables};
};

TEST(ProviderEnvironment, ProcessVariablesAreTrimmedAndBlankOnesAreUnset) {
    Cell cell;
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"  value \t", "value"},
        {"   ", std::nullopt},
        {"", std::nullopt},
        {"\xe3\x80\x80wide\xe3\x80\x80", "wide"},  // U+3000 is white space
        {"bad\xff", std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        cell.variables->set("CODEX_HOME", value);
        EXPECT_EQ(cell.environment.env_var_trimmed("CODEX_HOME"), expected) << value;
    }
    EXPECT_EQ(cell.environment.env_var_trimmed("UNSET_NAME"), std::nullopt);
}

TEST(ProviderEnvironment, TheSavedEnvironmentAnswersOnlyItsNamesAndOnlyOnce) {
    Cell cell;
    EXPECT_EQ(cell.environment.provider_env_var("USER_TYPE"), std::nullopt);
    cell.environment.install(SavedEnvironment{{"USER_TYPE", "ant "},
                                              {"CODEX_HOME", ""},
                                              {"HOME", "/saved"},
                                              {"CLAUDE_CONFIG_DIR", "/c"}});
    cell.environment.install(SavedEnvironment{{"USER_TYPE", "second"}});

    EXPECT_EQ(cell.environment.provider_env_var("USER_TYPE"), "ant ") << "as stored, untrimmed";
    EXPECT_EQ(cell.environment.provider_env_var("CODEX_HOME"), "") << "an empty stored value";
    EXPECT_EQ(cell.environment.provider_env_var("HOME"), std::nullopt) << "not a saved name";
    cell.variables->set("CLAUDE_CONFIG_DIR", " /process ");
    EXPECT_EQ(cell.environment.provider_env_var("CLAUDE_CONFIG_DIR"), "/process");
    cell.variables->set("CLAUDE_CONFIG_DIR", "  ");
    EXPECT_EQ(cell.environment.provider_env_var("CLAUDE_CONFIG_DIR"), "/c");

    Cell empty;
    empty.environment.install(SavedEnvironment{});
    empty.environment.install(SavedEnvironment{{"USER_TYPE", "late"}});
    EXPECT_EQ(empty.environment.provider_env_var("USER_TYPE"), std::nullopt);
    Cell none;
    none.environment.install(std::nullopt);
    none.environment.install(SavedEnvironment{{"USER_TYPE", "late"}});
    EXPECT_EQ(none.environment.provider_env_var("USER_TYPE"), std::nullopt);
}

TEST(ProviderEnvironment, Switches) {
    Cell cell;
    cell.environment.install(SavedEnvironment{{"USE_STAGING_OAUTH", ""}});
    EXPECT_FALSE(cell.environment.env_flag_enabled("USE_LOCAL_OAUTH")) << "absent";
    EXPECT_TRUE(cell.environment.env_flag_enabled("USE_STAGING_OAUTH")) << "empty saved value";
    const std::pair<const char*, bool> cases[] = {
        {"0", false}, {"no", false}, {"OFF", false}, {"FALSE", false}, {"False", false},
        {"1", true},  {"yes", true}, {"on", true},   {"falsey", true}, {" false ", false},
    };
    for (const auto& [value, enabled] : cases) {
        cell.variables->set("USE_LOCAL_OAUTH", value);
        EXPECT_EQ(cell.environment.env_flag_enabled("USE_LOCAL_OAUTH"), enabled) << value;
    }
}

TEST(ProviderHosts, DocumentsReplaceTheMembersTheyName) {
    const ProviderHosts defaults;
    EXPECT_EQ(defaults.chatgpt_backend, "https://chatgpt.com");
    EXPECT_EQ(defaults.openai_auth_claim, "https://api.openai.com/auth");
    EXPECT_FALSE(defaults.ca_file);

    auto read = read_provider_hosts(
        R"({"chatgptBackend":"https://127.0.0.1:4443","caFile":"/tmp/ca.pem"})");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->chatgpt_backend, "https://127.0.0.1:4443");
    EXPECT_EQ(read->ca_file, std::filesystem::path("/tmp/ca.pem"));
    EXPECT_EQ(read->openai_status, defaults.openai_status);

    for (const char* bad : {R"({"nope":"x"})", R"({"chatgptBackend":1})", "[]", "not json"}) {
        EXPECT_FALSE(read_provider_hosts(bad)) << bad;
    }
}

}  // namespace
}  // namespace tallyfern::providers
