#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "providers/devin/credentials.hpp"
#include "support/fakes.hpp"
#include "support/temp_home.hpp"

namespace tallyfern::testing {
namespace {

namespace fs = std::filesystem;
using namespace providers::devin;

// A state database whose ItemTable holds `value` under windsurfAuthStatus (no row when none).
void write_state_db(const fs::path& path, const std::optional<std::string>& value) {
    fs::create_directories(path.parent_path());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(db, "CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB)",
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
    if (value) {
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO ItemTable VALUES ('windsurfAuthStatus', ?1)",
                                     -1, &statement, nullptr),
                  SQLITE_OK);
        sqlite3_bind_text(statement, 1, value->c_str(), -1, SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(statement), SQLITE_DONE);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
}

void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

TEST(DevinTomlTest, ReadsTheSubsetOfTomlTheCliWrites) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"windsurf_api_key = \"abc\\u0041\"  # comment", "abcA"},
        {"windsurf_api_key = 'abc' trailing", std::nullopt},
        {"windsurf_api_key = 'a\\b' # raw", "a\\b"},
        {"windsurf_api_key = abc # comment", "abc"},
        {"windsurf_api_key =\nwindsurf_api_key = second", std::nullopt},
        {"# windsurf_api_key = commented\n[auth]\nwindsurf_api_key=\"x\\\"y\"\r\n", "x\"y"},
        {"Windsurf_Api_Key = upper", std::nullopt},
        {"windsurf_api_key = \"unterminated", std::nullopt},
        {"windsurf_api_key = \"bad \\q escape\"", std::nullopt},
        {"windsurf_api_key = \"  \"", std::nullopt},
        {"windsurf_api_key = \"a\" b", std::nullopt},
        {"windsurf_api_key = #only a comment", std::nullopt},
        {"other = 1\n  windsurf_api_key   =   spaced  \nwindsurf_api_key = later", "spaced"},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parse_devin_credential(text, "windsurf_api_key"), expected) << text;
    }
}

TEST(DevinTomlTest, OnlyAnHttpsOriginCountsAsTheServer) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"https://devin.example", "https://devin.example"},
        {" https://devin.example/// ", "https://devin.example"},
        {"https://devin.example:8443/", "https://devin.example:8443"},
        {"http://devin.example", std::nullopt},
        {"HTTPS://devin.example", std::nullopt},
        {"https://devin.example/api", std::nullopt},
        {"https://user:pw@devin.example", std::nullopt},
        {"https://user@devin.example", std::nullopt},
        {"https://devin.example?x=1", std::nullopt},
        {"https://devin.example#top", std::nullopt},
        {"https://", std::nullopt},
        {"https:///devin.example", std::nullopt},
        {"https://devin example", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(devin_server_origin(text), expected) << text;
    }
}

TEST(DevinCredentialPathsTest, OverridesDefaultsAndLinuxFolders) {
    FakeEnvironment environment{{"HOME", "/home/u"},
                                {"LOCALAPPDATA", "/data"},
                                {"APPDATA", "/data"},
                                {"TALLYFERN_DEVIN_CREDENTIALS_FILE", ""}};
    auto paths = devin_credential_paths(environment);
    EXPECT_EQ(paths.cli_files,
              (std::vector<fs::path>{"/data/devin/credentials.toml",
                                     "/home/u/.local/share/devin/credentials.toml"}));
    EXPECT_EQ(paths.app_databases,
              (std::vector<fs::path>{"/data/Devin/User/globalStorage/state.vscdb",
                                     "/home/u/.config/Devin/User/globalStorage/state.vscdb"}));

    FakeEnvironment linux_only{{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/cfg"}};
    paths = devin_credential_paths(linux_only);
    EXPECT_EQ(paths.cli_files,
              (std::vector<fs::path>{"/home/u/.local/share/devin/credentials.toml"}));
    EXPECT_EQ(paths.app_databases,
              (std::vector<fs::path>{"/cfg/Devin/User/globalStorage/state.vscdb"}));

    FakeEnvironment overridden{{"HOME", "/home/u"},
                               {"TALLYFERN_DEVIN_CREDENTIALS_FILE", "rel/creds.toml"},
                               {"TALLYFERN_DEVIN_STATE_DB", "/x/state.vscdb"}};
    paths = devin_credential_paths(overridden);
    EXPECT_EQ(paths.cli_files, (std::vector<fs::path>{"rel/creds.toml"}));
    EXPECT_EQ(paths.app_databases, (std::vector<fs::path>{"/x/state.vscdb"}));
}

TEST(DevinCliFileTest, ReadsRegularFilesUpToOneMebibyte) {
    TempDir dir;
    const std::string line = "windsurf_api_key = ' key-1 '\napi_server_url = \"http://plain\"\n";
    write_text(dir.path() / "ok.toml", line);
    const auto credential = read_devin_cli_credential(dir.path() / "ok.toml");
    ASSERT_TRUE(credential);
    EXPECT_EQ(credential->api_key.view(), "key-1");
    EXPECT_EQ(credential->server, std::nullopt);

    write_text(dir.path() / "exact.toml",
               line + std::string(kMaxCredentialFileBytes - line.size(), '#'));
    EXPECT_TRUE(read_devin_cli_credential(dir.path() / "exact.toml"));
    write_text(dir.path() / "big.toml",
               line + std::string(kMaxCredentialFileBytes - line.size() + 1, '#'));
    EXPECT_FALSE(read_devin_cli_credential(dir.path() / "big.toml"));

    fs::create_symlink(dir.path() / "ok.toml", dir.path() / "link.toml");
    EXPECT_FALSE(read_devin_cli_credential(dir.path() / "link.toml"));
    fs::create_directories(dir.path() / "folder.toml");
    EXPECT_FALSE(read_devin_cli_credential(dir.path() / "folder.toml"));
    write_text(dir.path() / "latin1.toml", "windsurf_api_key = \"\xe9\"");
    EXPECT_FALSE(read_devin_cli_credential(dir.path() / "latin1.toml"));
    write_text(dir.path() / "nokey.toml", "api_server_url = \"https://x\"");
    EXPECT_FALSE(read_devin_cli_credential(dir.path() / "nokey.toml"));
    EXPECT_FALSE(read_devin_cli_credential(dir.path() / "missing.toml"));
}

TEST(DevinAppDatabaseTest, ReadsTheApiKeyOfTheAuthStatusRow) {
    TempDir dir;
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases{
        {R"({"apiKey":" app-key ","other":1})", "app-key"},
        {std::nullopt, std::nullopt},  // no row
        {R"({"apiKey":"   "})", std::nullopt},
        {R"({"apiKey":5})", std::nullopt},
        {"not json", std::nullopt},
    };
    int n = 0;
    for (const auto& [value, expected] : cases) {
        const fs::path path = dir.path() / std::to_string(n++) / "state.vscdb";
        write_state_db(path, value);
        const auto credential = read_devin_app_credential(path);
        ASSERT_EQ(credential.has_value(), expected.has_value()) << value.value_or("(no row)");
        if (credential) {
            EXPECT_EQ(credential->api_key.view(), *expected);
            EXPECT_FALSE(credential->server);
        }
    }
    // Not a database, or not there.
    write_text(dir.path() / "text.vscdb", "hello");
    EXPECT_FALSE(read_devin_app_credential(dir.path() / "text.vscdb"));
    EXPECT_FALSE(read_devin_app_credential(dir.path() / "absent.vscdb"));
}

TEST(DevinLoadTest, EachKeyAndServerOnceInCandidateOrder) {
    TempDir dir;
    write_text(dir.path() / "a.toml", "windsurf_api_key = same");
    write_text(dir.path() / "b.toml",
               "windsurf_api_key = same\napi_server_url = https://default.example/");
    write_text(dir.path() / "c.toml",
               "windsurf_api_key = same\napi_server_url = https://other.example");
    write_state_db(dir.path() / "state.vscdb", R"({"apiKey":"same"})");
    DevinCredentialPaths paths{
        {dir.path() / "a.toml", dir.path() / "b.toml", dir.path() / "c.toml"},
        {dir.path() / "state.vscdb"}};
    const auto credentials = load_devin_credentials(paths, "https://default.example");
    ASSERT_EQ(credentials.size(), 2u);
    EXPECT_EQ(credentials[0].server, std::nullopt);
    EXPECT_EQ(credentials[1].server, "https://other.example");
    EXPECT_TRUE(devin_has_credentials(paths));
    EXPECT_FALSE(devin_has_credentials({{dir.path() / "none.toml"}, {dir.path() / "none.vscdb"}}));
}

}  // namespace
}  // namespace tallyfern::testing
