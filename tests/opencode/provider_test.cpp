#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "fake_servers/fake_server.hpp"
#include "opencode/opencode_test_support.hpp"
#include "providers/opencode/go_usage.hpp"
#include "providers/opencode/provider.hpp"
#include "storage/sqlite.hpp"
#include "support/fakes.hpp"
#include "support/named_pipe.hpp"
#include "support/temp_home.hpp"

namespace tallyfern::providers::opencode {
namespace {

namespace fs = std::filesystem;
using testing::FakeServer;

constexpr std::int64_t kNow = 1'760'000'000;
constexpr const char* kUsagePath = "/zen/go/v1/usage";
constexpr const char* kWindows = R"({"usage":{
    "rolling":{"percent":12.5,"resetsAt":"2025-10-09 10:00:00Z"},
    "weekly":{"percent":130},
    "monthly":{"percent":-5,"resetsAt":"soon"}}})";

GoUsageResponse answer(std::uint16_t status, const char* body) {
    GoUsageResponse response;
    response.status = status;
    response.body = nlohmann::json::parse(body, nullptr, false);
    if (response.body.is_discarded()) {
        response.body = nullptr;
    }
    return response;
}

TEST(OpenCodeGo, MapUsage) {
    auto windows = opencode_go_map_usage(answer(200, kWindows));
    ASSERT_TRUE(windows);
    ASSERT_EQ(windows->size(), 3u);
    EXPECT_EQ((*windows)[0].id, "session");
    EXPECT_EQ((*windows)[0].period_seconds, 18000u);
    EXPECT_EQ((*windows)[0].used_percent, 12.5);
    EXPECT_EQ((*windows)[0].resets_at, Timestamp::from_unix_seconds(1760004000));
    EXPECT_EQ((*windows)[1].used_percent, 100);
    EXPECT_EQ((*windows)[1].period_seconds, 604800u);
    EXPECT_EQ((*windows)[2].used_percent, 0);
    EXPECT_FALSE((*windows)[2].resets_at);
    EXPECT_EQ((*windows)[2].label, "Monthly");

    struct Case {
        std::uint16_t status;
        const char* body;
        OpenCodeError::Variant expected;
        std::uint16_t http = 0;
    };
    const Case cases[] = {
        {401, "{}", OpenCodeError::LoginInvalid},
        {403, R"({"error":{"type":"EntitlementError"}})", OpenCodeError::SubscriptionRequired},
        {403, R"({"error":{"type":"entitlementerror"}})", OpenCodeError::Http, 403},
        {403, "not json", OpenCodeError::Http, 403},
        {429, "{}", OpenCodeError::Http, 429},
        {503, "{}", OpenCodeError::Http, 503},
        {200, "not json", OpenCodeError::InvalidResponse},
        {200, R"({"usage":{"rolling":{"percent":1},"weekly":{"percent":2}}})",
         OpenCodeError::InvalidResponse},
        {200, R"({"usage":{"rolling":{"percent":"40"},"weekly":{"percent":2},
                  "monthly":{"percent":3}}})",
         OpenCodeError::InvalidResponse},
    };
    for (const auto& c : cases) {
        auto mapped = opencode_go_map_usage(answer(c.status, c.body));
        ASSERT_FALSE(mapped) << c.status << " " << c.body;
        EXPECT_EQ(mapped.error().variant, c.expected) << c.status << " " << c.body;
        EXPECT_EQ(mapped.error().status, c.http) << c.status << " " << c.body;
    }
}

TEST(OpenCodeGo, LoginFile) {
    testing::TempDir dir;
    const OpenCodeLocations locations{dir.path(), std::nullopt};
    auto write = [&](const std::string& text) {
        std::ofstream(dir.path() / "auth.json", std::ios::binary | std::ios::trunc) << text;
    };
    auto missing = read_opencode_auth(locations);
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);

    write(R"({"opencode-go":{"key":"  go-key  "}})");
    auto key = read_opencode_auth(locations);
    ASSERT_TRUE(key && *key);
    EXPECT_EQ((*key)->text(), "go-key");
    // The environment key wins and is trimmed.
    auto env = opencode_go_key(std::string("  env-key "), locations);
    ASSERT_TRUE(env && *env);
    EXPECT_EQ((*env)->text(), "env-key");
    auto blank_env = opencode_go_key(std::string("   "), locations);
    ASSERT_TRUE(blank_env && *blank_env);
    EXPECT_EQ((*blank_env)->text(), "go-key");

    for (const char* none :
         {R"({"opencode-go":{"key":"   "}})", R"({"other":1})", R"({"opencode-go":"k"})"}) {
        write(none);
        auto read = read_opencode_auth(locations);
        ASSERT_TRUE(read) << none;
        EXPECT_FALSE(*read) << none;
    }
    std::string big = R"({"opencode-go":{"key":"k"},"pad":")";
    big.append(1'048'577 - big.size() - 2, 'x');
    big.append("\"}");
    ASSERT_EQ(big.size(), 1'048'577u);
    for (const std::string& bad : {std::string("[1]"), std::string("not json"), big}) {
        write(bad);
        auto read = read_opencode_auth(locations);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().variant, OpenCodeError::LoginUnreadable);
    }
    fs::remove(dir.path() / "auth.json");
    fs::create_directory(dir.path() / "auth.json");
    EXPECT_FALSE(read_opencode_auth(locations));
}

class OpenCodeProviderTest : public ::testing::Test {
  protected:
    testing::NoProxyEnvironment no_proxy;
    FakeServer server;
    testing::TempDir dir;
    std::shared_ptr<testing::FakeEnvironment> environment =
        std::make_shared<testing::FakeEnvironment>();
    std::shared_ptr<const pricing::PricingSnapshot> catalog = testing::opencode_price_catalog();

    OpenCodeProviderTest() { environment->set("OPENCODE_DATA_DIR", dir.path().string()); }

    std::shared_ptr<OpenCodeProvider> provider() {
        OpenCodeSettings settings;
        settings.environment = environment;
        settings.hosts.opencode_web = server.base_url();
        settings.hosts.ca_file = server.ca_file();
        settings.clock = std::make_shared<testing::FakeClock>(Timestamp::from_unix_seconds(kNow));
        settings.zone = platform::fixed_offset_time_zone(std::chrono::seconds(0));
        return opencode_provider_new([c = catalog] { return c; }, std::move(settings));
    }

    // A database with one message of today: cost 1 $.
    void write_database() {
        auto connection = storage::sql::Connection::open((dir.path() / "opencode.db").string(), {});
        ASSERT_TRUE(connection);
        const std::string sql = fmt::format(
            "CREATE TABLE message (id TEXT, session_id TEXT, time_created INTEGER, data TEXT);"
            "INSERT INTO message VALUES ('m1','s1',{},'{{\"role\":\"assistant\","
            "\"providerID\":\"opencode\",\"modelID\":\"oc-model\",\"cost\":1,"
            "\"tokens\":{{\"input\":10}}}}');",
            (kNow - 60) * 1000);
        ASSERT_TRUE(connection->execute_batch(sql.c_str()));
    }

    void reply(int status, std::string body) {
        testing::Reply r;
        r.status = status;
        r.body = std::move(body);
        server.reply("GET", kUsagePath, std::move(r));
    }
};

TEST_F(OpenCodeProviderTest, NothingDetected) {
    environment->set("OPENCODE_GO_API_KEY", "   ");
    auto p = provider();
    EXPECT_FALSE(p->detect_credentials());
    auto fetched = p->fetch();
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().variant, OpenCodeError::NotDetected);
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(OpenCodeProviderTest, GoWindowsWithoutDatabase) {
    environment->set("OPENCODE_GO_API_KEY", "  go-key ");
    reply(200, kWindows);
    auto p = provider();
    EXPECT_TRUE(p->detect_credentials());
    auto fetched = p->fetch();
    ASSERT_TRUE(fetched);
    EXPECT_EQ(fetched->plan, "Go");
    EXPECT_EQ(fetched->quotas.size(), 3u);
    EXPECT_TRUE(fetched->warnings.empty());
    EXPECT_FALSE(fetched->usage.last_30_days);
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer go-key");
    EXPECT_EQ(server.requests()[0].header("Accept"), "application/json");
}

TEST_F(OpenCodeProviderTest, CombinationWithLocalHistory) {
    write_database();
    environment->set("OPENCODE_GO_API_KEY", "go-key");
    struct Case {
        int status;
        const char* body;
        std::optional<OpenCodeError::Variant> failure;
        std::vector<std::string> warnings;
    };
    const std::vector<Case> cases = {
        {200, kWindows, std::nullopt, {}},
        {403,
         R"({"error":{"type":"EntitlementError"}})",
         std::nullopt,
         {"OpenCode Go subscription required. Local usage is still shown while OpenCode Go quota "
          "data is unavailable."}},
        {500, "{}", OpenCodeError::Http, {}},
        {401, "{}", OpenCodeError::LoginInvalid, {}},
        {403, "{}", OpenCodeError::Http, {}},
    };
    for (const auto& c : cases) {
        reply(c.status, c.body);
        auto fetched = provider()->fetch();
        if (c.failure) {
            ASSERT_FALSE(fetched) << c.status;
            EXPECT_EQ(fetched.error().variant, *c.failure);
            continue;
        }
        ASSERT_TRUE(fetched) << c.status;
        EXPECT_EQ(fetched->warnings, c.warnings);
        ASSERT_TRUE(fetched->usage.today);
        EXPECT_EQ(fetched->usage.today->estimated_cost_usd, 1.0);
        EXPECT_EQ(fetched->plan.has_value(), c.status == 200);
    }
    reply(500, "{}");
    auto failed = provider()->fetch_snapshot();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, ProviderErrorKind::Network);
}

TEST_F(OpenCodeProviderTest, SubscriptionRequiredWithoutHistoryFails) {
    environment->set("OPENCODE_GO_API_KEY", "go-key");
    reply(403, R"({"error":{"type":"EntitlementError"}})");
    auto fetched = provider()->fetch_snapshot();
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().message, "OpenCode Go subscription required.");
}

TEST_F(OpenCodeProviderTest, KeyWithControlCharacterIsNotSent) {
    environment->set("OPENCODE_GO_API_KEY", "go\nkey");
    auto fetched = provider()->fetch();
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().variant, OpenCodeError::LoginInvalid);
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(OpenCodeProviderTest, UnreadableLoginAndDataDirectory) {
    std::ofstream(dir.path() / "auth.json") << "not json";
    auto without_db = provider()->fetch();
    ASSERT_FALSE(without_db);
    EXPECT_EQ(without_db.error().variant, OpenCodeError::LoginUnreadable);
    EXPECT_TRUE(provider()->detect_credentials());

    write_database();
    auto with_db = provider()->fetch();
    ASSERT_TRUE(with_db);
    EXPECT_EQ(with_db->warnings, std::vector<std::string>{"OpenCode Go login data could not be "
                                                          "read; local database usage is still "
                                                          "shown."});
    fs::remove(dir.path() / "auth.json");
    EXPECT_TRUE(provider()->detect_credentials());

    // A data directory that is not a folder cannot be listed.
    environment->set("OPENCODE_DATA_DIR", (dir.path() / "opencode.db").string());
    auto unreadable = provider()->fetch();
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().variant, OpenCodeError::DataDirUnreadable);
    environment->set("OPENCODE_GO_API_KEY", "go-key");
    reply(200, kWindows);
    auto with_go = provider()->fetch();
    ASSERT_TRUE(with_go);
    EXPECT_EQ(with_go->warnings,
              std::vector<std::string>{"OpenCode local usage data is temporarily unavailable."});
    EXPECT_EQ(with_go->plan, "Go");
}

// Without a login file the detection opens the databases: a named pipe in the place of one is
// a database that cannot be read, at once.
TEST_F(OpenCodeProviderTest, APipeInPlaceOfTheDatabaseIsNotRead) {
    testing::NamedPipe pipe(dir.path() / "opencode.db");
    ASSERT_TRUE(pipe.made());
    auto p = provider();
    EXPECT_FALSE(p->detect_credentials());
    auto fetched = p->fetch();
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().variant, OpenCodeError::LocalUnavailable);
    EXPECT_FALSE(pipe.finish()) << "the database was opened blindly";
}

TEST_F(OpenCodeProviderTest, MemoryDatabaseReadsNothing) {
    write_database();
    environment->set("OPENCODE_DB", ":memory:");
    auto p = provider();
    EXPECT_FALSE(p->detect_credentials());
    EXPECT_FALSE(p->fetch());
}

}  // namespace
}  // namespace tallyfern::providers::opencode
