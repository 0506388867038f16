#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fake_servers/fake_server.hpp"
#include "model/timestamp.hpp"
#include "providers/devin/provider.hpp"
#include "providers/devin/user_status.hpp"
#include "support/fakes.hpp"
#include "support/temp_home.hpp"

namespace tallyfern::testing {
namespace {

namespace fs = std::filesystem;
using namespace providers::devin;
using nlohmann::json;

const std::string kPath(kUserStatusPath);

std::string status_body(const std::string& plan_status) {
    return R"({"userStatus":{"planStatus":)" + plan_status + "}}";
}

TEST(DevinUserStatusTest, MapsWindowsBalanceAndPlan) {
    auto usage = devin_map_user_status(json::parse(
        status_body(R"({"planInfo":{"planName":" Pro "},"dailyQuotaRemainingPercent":37.5,)"
                    R"("weeklyQuotaRemainingPercent":" 40 ","dailyQuotaResetAtUnix":1700000000.5,)"
                    R"("weeklyQuotaResetAtUnix":"n/a","overageBalanceMicros":12345678})")));
    ASSERT_TRUE(usage);
    EXPECT_EQ(usage->plan, "Pro");
    ASSERT_EQ(usage->windows.size(), 2u);
    EXPECT_EQ(usage->windows[0].id, "daily");
    EXPECT_EQ(usage->windows[0].label, "Daily");
    EXPECT_EQ(usage->windows[0].used_percent, 62.5);
    EXPECT_EQ(usage->windows[0].period_seconds, 86400u);
    ASSERT_TRUE(usage->windows[0].resets_at);
    EXPECT_EQ(format_rfc3339(*usage->windows[0].resets_at), "2023-11-14T22:13:20.500Z");
    EXPECT_EQ(usage->windows[1].id, "weekly");
    EXPECT_EQ(usage->windows[1].used_percent, 60);
    EXPECT_EQ(usage->windows[1].period_seconds, 604800u);
    EXPECT_FALSE(usage->windows[1].resets_at);
    ASSERT_EQ(usage->values.size(), 1u);
    EXPECT_EQ(usage->values[0].id, "extraUsageBalance");
    EXPECT_EQ(usage->values[0].label, "Extra Usage Balance");
    EXPECT_DOUBLE_EQ(usage->values[0].values.at(0).number, 12.345678);
    EXPECT_EQ(usage->values[0].values.at(0).kind, ValueKind::Dollars);
}

TEST(DevinUserStatusTest, TheTableOfWindowRules) {
    struct Case {
        std::string plan_status;
        std::vector<std::pair<std::string, double>> windows;
        std::string plan = "Unknown";
    };
    const std::vector<Case> cases{
        {R"({"dailyQuotaRemainingPercent":-5})", {{"daily", 100}}},
        {R"({"dailyQuotaRemainingPercent":150})", {{"daily", 0}}},
        {R"({"dailyQuotaRemainingPercent":"n/a","weeklyQuotaRemainingPercent":10})",
         {{"weekly", 90}}},
        {R"({"planInfo":{"hideDailyQuota":"TRUE","planName":"  "},"dailyQuotaRemainingPercent":30})",
         {{"weekly", 70}}},
        {R"({"planInfo":{"hideDailyQuota":1},"dailyQuotaRemainingPercent":30,"weeklyQuotaRemainingPercent":20})",
         {{"weekly", 80}}},
        {R"({"planInfo":{"hideDailyQuota":"yes"},"dailyQuotaRemainingPercent":30})",
         {{"daily", 70}}},
        {R"({"planInfo":{"hideDailyQuota":false,"planName":"Team"},"weeklyQuotaRemainingPercent":10})",
         {{"weekly", 90}},
         "Team"},
    };
    for (const auto& c : cases) {
        auto usage = devin_map_user_status(json::parse(status_body(c.plan_status)));
        ASSERT_TRUE(usage) << c.plan_status;
        std::vector<std::pair<std::string, double>> windows;
        for (const auto& window : usage->windows) {
            windows.emplace_back(window.id, window.used_percent);
        }
        EXPECT_EQ(windows, c.windows) << c.plan_status;
        EXPECT_EQ(usage->plan, c.plan);
    }

    // A balance alone is a success; a negative one reads as 0.
    auto balance =
        devin_map_user_status(json::parse(status_body(R"({"overageBalanceMicros":-2500000})")));
    ASSERT_TRUE(balance);
    EXPECT_TRUE(balance->windows.empty());
    EXPECT_EQ(balance->values.at(0).values.at(0).number, 0);

    EXPECT_EQ(devin_map_user_status(json::parse(R"({"userStatus":{}})")).error().kind,
              DevinErrorKind::QuotaUnavailable);
    EXPECT_EQ(devin_map_user_status(json::parse(R"({"userStatus":[]})")).error().kind,
              DevinErrorKind::InvalidResponse);
    EXPECT_EQ(devin_map_user_status(nullptr).error().kind, DevinErrorKind::InvalidResponse);
    EXPECT_FALSE(parse_unix_seconds(json(1e300)));
    EXPECT_FALSE(parse_unix_seconds(json("soon")));
}

// A home with the CLI file and the app database, and the provider against the fake servers.
class DevinProviderTest : public ::testing::Test {
  protected:
    void write_cli(const std::string& text) {
        fs::create_directories(dir_.path());
        std::ofstream(dir_.path() / "credentials.toml") << text;
    }
    void write_app(const std::string& key) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((dir_.path() / "state.vscdb").c_str(), &db), SQLITE_OK);
        const std::string sql =
            "CREATE TABLE ItemTable (key TEXT, value TEXT);"
            "INSERT INTO ItemTable VALUES ('windsurfAuthStatus', '{\"apiKey\":\"" +
            key + "\"}')";
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    std::shared_ptr<DevinProvider> provider(std::optional<std::string> default_origin = {}) {
        DevinSettings settings;
        settings.hosts.devin_api = default_origin.value_or(server_.base_url());
        settings.hosts.ca_file = server_.ca_file();
        settings.proxy = net::ProxyMode::None;
        settings.environment = std::make_shared<FakeEnvironment>(
            std::initializer_list<std::pair<const std::string, std::string>>{
                {"TALLYFERN_DEVIN_CREDENTIALS_FILE", (dir_.path() / "credentials.toml").string()},
                {"TALLYFERN_DEVIN_STATE_DB", (dir_.path() / "state.vscdb").string()}});
        settings.clock = std::make_shared<FakeClock>(Timestamp::from_unix_seconds(1'760'000'000));
        auto made = new_devin_provider(settings);
        EXPECT_TRUE(made);
        return *made;
    }
    static Reply reply(int status,
                       std::string body = status_body(R"({"dailyQuotaRemainingPercent":25})")) {
        Reply r;
        r.status = status;
        r.body = std::move(body);
        return r;
    }

    NoProxyEnvironment no_proxy_;
    TempDir dir_;
    FakeServer server_;  // the default server
    FakeServer other_;   // a server a CLI file names
};

TEST_F(DevinProviderTest, NoCredentialMeansNotLoggedInWithoutARequest) {
    const auto p = provider();
    EXPECT_FALSE(p->detect_credentials());
    const auto fetched = p->fetch_snapshot();
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().message,
              "Devin is not logged in. Run `devin auth login` or sign in to the Devin app.");
    EXPECT_EQ(fetched.error().kind, ProviderErrorKind::Authentication);
    EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(DevinProviderTest, TheSameKeyForTheSameServerIsAskedOnceWithTheKeyInTheBodyOnly) {
    write_cli("windsurf_api_key = \"k\\\"ey\"\n");
    write_app("k\\\"ey");
    server_.reply("POST", kPath, reply(200));
    const auto p = provider();
    EXPECT_TRUE(p->detect_credentials());
    const auto fetched = p->fetch_snapshot();
    ASSERT_TRUE(fetched) << fetched.error().message;
    EXPECT_EQ(fetched->provider_id, "devin");
    EXPECT_EQ(fetched->plan, "Unknown");
    EXPECT_EQ(fetched->quotas.at(0).used_percent, 75);
    EXPECT_EQ(fetched->refreshed_at, Timestamp::from_unix_seconds(1'760'000'000));
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(
        requests[0].body,
        R"({"metadata":{"apiKey":"k\"ey","extensionName":"devin","extensionVersion":"1.108.2",)"
        R"("ideName":"devin","ideVersion":"1.108.2","locale":"en"}})");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("Connect-Protocol-Version"), "1");
    EXPECT_FALSE(requests[0].has_header("Authorization"));
}

TEST_F(DevinProviderTest, AnotherServerMakesTwoRequestsTheCliOneFirst) {
    write_cli("windsurf_api_key = key\napi_server_url = " + other_.base_url() + "///\n");
    write_app("key");
    other_.reply("POST", kPath, reply(500));
    server_.reply("POST", kPath, reply(200));
    const auto fetched = provider()->fetch_snapshot();
    ASSERT_TRUE(fetched) << fetched.error().message;  // 500 then 200: the second answer
    EXPECT_EQ(other_.request_count(), 1u);
    EXPECT_EQ(server_.request_count(), 1u);
}

TEST_F(DevinProviderTest, TheFailureReportedIsTheFirstThatIsNotAnExpiredLogin) {
    std::string gone;
    {
        FakeServer closed;
        gone = closed.base_url();
    }
    struct Case {
        int cli_status;                 // answered by `other_`, which the CLI file names
        std::optional<int> app_status;  // answered by the default server; none: no app key
        bool default_unreachable = false;
        std::string message;
        ProviderErrorKind kind;
    };
    const std::vector<Case> cases{
        {401, 0, true, "Could not reach Devin. Check your internet connection.",
         ProviderErrorKind::Network},
        {403, 403, false,
         "Devin login expired. Run `devin auth login` or sign in to the Devin app.",
         ProviderErrorKind::Authentication},
        {429, std::nullopt, false, "Devin usage request failed (HTTP 429).",
         ProviderErrorKind::RateLimited},
    };
    for (const auto& c : cases) {
        write_cli("windsurf_api_key = cli\napi_server_url = " + other_.base_url() + "\n");
        other_.reply("POST", kPath, reply(c.cli_status));
        fs::remove(dir_.path() / "state.vscdb");
        if (c.app_status) {
            write_app("app");
            server_.reply("POST", kPath, reply(*c.app_status));
        }
        const auto fetched =
            provider(c.default_unreachable ? gone : server_.base_url())->fetch_snapshot();
        ASSERT_FALSE(fetched) << c.message;
        EXPECT_EQ(fetched.error().message, c.message);
        EXPECT_EQ(fetched.error().kind, c.kind);
        EXPECT_FALSE(fetched.error().discard_snapshot);
    }
    fs::remove(dir_.path() / "state.vscdb");

    // A 2xx answer in plain text is an invalid response.
    write_cli("windsurf_api_key = cli");
    Reply text = reply(200, "hello");
    text.content_type = "text/plain";
    server_.reply("POST", kPath, text);
    const auto fetched = provider()->fetch_snapshot();
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().message, "Devin returned an invalid usage response.");
    EXPECT_EQ(fetched.error().kind, ProviderErrorKind::InvalidResponse);
}

TEST(DevinDescriptorTest, ThreeMetricsAndTheDashboardLink) {
    providers::ProviderHosts hosts;
    hosts.devin_web = "https://web.example";
    const ProviderDescriptor d = devin_descriptor(hosts);
    EXPECT_EQ(d.id, "devin");
    EXPECT_EQ(d.display_name, "Devin");
    EXPECT_EQ(d.short_name, "D");
    ASSERT_EQ(d.links.size(), 1u);
    EXPECT_EQ(d.links[0].label, "Dashboard");
    EXPECT_EQ(d.links[0].url, "https://web.example/settings/plans");
    ASSERT_EQ(d.metrics.size(), 3u);
    EXPECT_EQ(d.metrics[2].id, "devin.extra");
    EXPECT_EQ(d.metrics[2].label, "Extra Balance");
}

}  // namespace
}  // namespace tallyfern::testing
