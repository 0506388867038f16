#include <gtest/gtest.h>

#include "cursor/cursor_test_support.hpp"
#include "pricing/log_capture.hpp"
#include "providers/cursor/provider.hpp"
#include "support/named_pipe.hpp"

namespace tallyfern::providers::cursor {
namespace {

using testing::Reply;

constexpr std::string_view kUsagePath = "/aiserver.v1.DashboardService/GetCurrentPeriodUsage";
constexpr std::string_view kPlanPath = "/aiserver.v1.DashboardService/GetPlanInfo";
constexpr std::string_view kCreditsPath = "/aiserver.v1.DashboardService/GetCreditGrantsBalance";
constexpr std::string_view kExportPath = "/api/dashboard/export-usage-events-csv";
constexpr std::int64_t kNow = 1'780'000'000;  // 2026-05-28T20:26:40Z

class CursorProviderTest : public ::testing::Test {
  protected:
    CursorProviderTest() {
        bed_.clock->set(Timestamp::from_unix_seconds(kNow));
        token_ = testing::jwt_for("auth0|user_9", kNow + 3600);
        testing::write_state_db(bed_.default_db(), token_, "pro");
    }
    std::shared_ptr<CursorProvider> provider() const {
        auto made =
            cursor_provider_new([] { return testing::cursor_price_catalog(); }, bed_.settings());
        EXPECT_TRUE(made);
        return made ? *made : nullptr;
    }
    void answer(std::string method, std::string_view path, int status, std::string body,
                std::string type = "application/json") {
        Reply reply;
        reply.status = status;
        reply.body = std::move(body);
        reply.content_type = std::move(type);
        bed_.server.reply(std::move(method), std::string(path), std::move(reply));
    }
    void normal_road() {
        answer("POST", kUsagePath, 200,
               R"({"planUsage": {"limit": 2000, "remaining": 500, "autoPercentUsed": 10}})");
        answer("POST", kPlanPath, 200, R"({"planInfo": {"planName": "Pro"}})");
        answer("POST", kCreditsPath, 200, R"({"hasCreditGrants": false})");
        answer("GET", "/api/auth/stripe", 200, R"({"customerBalance": -2500})");
        answer("GET", kExportPath, 200,
               "Date,Model,Input (w/ Cache Write),Input (w/o Cache Write),Cache Read,Output "
               "Tokens\n2026-05-28T10:00:00Z,composer-1,0,100,0,50\n",
               "text/csv");
    }
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const auto& r : bed_.server.requests()) {
            out.push_back(r.method + " " + r.path);
        }
        return out;
    }

    testing::CursorTestBed bed_;
    std::string token_;
};

TEST_F(CursorProviderTest, NormalRoad) {
    normal_road();
    const auto cursor = provider();
    EXPECT_TRUE(cursor->detect_credentials());
    EXPECT_EQ(bed_.server.request_count(), 0u) << "detection sends nothing";
    auto snapshot = cursor->fetch_snapshot();
    ASSERT_TRUE(snapshot) << snapshot.error().message;
    EXPECT_EQ(snapshot->provider_id, "cursor");
    EXPECT_EQ(snapshot->plan, "Pro");
    EXPECT_EQ(snapshot->refreshed_at, Timestamp::from_unix_seconds(kNow));
    ASSERT_EQ(snapshot->quotas.size(), 2u);
    EXPECT_DOUBLE_EQ(snapshot->quotas[0].used_percent, 75);
    ASSERT_EQ(snapshot->value_metrics.size(), 1u);
    EXPECT_EQ(snapshot->value_metrics[0].id, "credits");
    EXPECT_DOUBLE_EQ(snapshot->value_metrics[0].values[0].number, 25);
    ASSERT_TRUE(snapshot->usage.today);
    EXPECT_EQ(snapshot->usage.today->tokens, 150u);

    EXPECT_EQ(paths(), (std::vector<std::string>{
                           "POST " + std::string(kUsagePath), "POST " + std::string(kPlanPath),
                           "POST " + std::string(kCreditsPath), "GET /api/auth/stripe",
                           "GET " + std::string(kExportPath)}));
    const auto requests = bed_.server.requests();
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + token_);
    EXPECT_EQ(requests[0].header("Connect-Protocol-Version"), "1");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].body, "{}");
    // The test server percent-decodes header values: "%3A%3A" arrives as "::".
    EXPECT_EQ(requests[3].header("Cookie"), "WorkosCursorSessionToken=user_9::" + token_);
    EXPECT_FALSE(requests[3].has_header("Authorization"));
    EXPECT_EQ(requests[4].header("Accept"), "text/csv");
}

TEST_F(CursorProviderTest, CookieRequestQueries) {
    normal_road();
    auto snapshot = provider()->fetch_snapshot();
    ASSERT_TRUE(snapshot);
    const auto requests = bed_.server.requests();
    ASSERT_EQ(requests.size(), 5u);
    // Local midnight 29 days back (UTC here) to the moment of the fetch.
    using Query = std::multimap<std::string, std::string>;
    EXPECT_EQ(requests[4].query, (Query{{"startDate", "1777420800000"},
                                        {"endDate", "1780000000000"},
                                        {"strategy", "tokens"}}));

    answer("POST", kUsagePath, 200, R"({"planUsage": {}})");
    answer("POST", kPlanPath, 200, R"({"planInfo": {"planName": "team"}})");
    answer("GET", "/api/usage-summary", 200, "{}");
    answer("GET", "/api/usage", 200, "{}");
    EXPECT_FALSE(provider()->fetch_snapshot());
    const auto later = bed_.server.requests();
    ASSERT_EQ(later.back().path, "/api/usage");
    EXPECT_EQ(later.back().query, (Query{{"user", "user_9"}}));
}

TEST_F(CursorProviderTest, StatusTable) {
    struct Case {
        int status;
        std::string body;
        ProviderErrorKind kind;
        std::string message;
    };
    const std::vector<Case> cases = {
        {401, "{}", ProviderErrorKind::Authentication,
         "Token expired. Sign in via Cursor app or run `agent login`."},
        {403, "{}", ProviderErrorKind::Authentication,
         "Token expired. Sign in via Cursor app or run `agent login`."},
        {429, "{}", ProviderErrorKind::RateLimited, "Cursor usage request failed (HTTP 429)."},
        {500, "{}", ProviderErrorKind::Network, "Cursor usage request failed (HTTP 500)."},
        {200, "[1, 2]", ProviderErrorKind::InvalidResponse,
         "Cursor returned an invalid usage response."},
        {200, "not json", ProviderErrorKind::InvalidResponse,
         "Cursor returned an invalid usage response."},
        {200, "{}", ProviderErrorKind::InvalidResponse, "No active Cursor subscription."},
    };
    normal_road();
    const auto cursor = provider();
    for (const Case& c : cases) {
        answer("POST", kUsagePath, c.status, c.body);
        auto fetched = cursor->fetch_snapshot();
        ASSERT_FALSE(fetched) << c.status;
        EXPECT_EQ(fetched.error().kind, c.kind) << c.status << " " << c.body;
        EXPECT_EQ(fetched.error().message, c.message) << c.status;
    }
}

TEST_F(CursorProviderTest, NotLoggedInAndNoNetwork) {
    std::filesystem::remove(bed_.default_db());
    const auto cursor = provider();
    EXPECT_FALSE(cursor->detect_credentials());
    auto fetched = cursor->fetch_snapshot();
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().kind, ProviderErrorKind::Authentication);
    EXPECT_EQ(fetched.error().message,
              "Not logged in. Sign in via Cursor app or run `agent login`.");
    EXPECT_EQ(bed_.server.request_count(), 0u);

    testing::write_state_db(bed_.default_db(), token_);
    auto settings = bed_.settings();
    testing::RawServer closed("");
    settings.client.hosts.cursor_api = "https://127.0.0.1:" + std::to_string(closed.port());
    testing::LogCapture log;
    auto offline = cursor_provider_new([] { return nullptr; }, std::move(settings));
    ASSERT_TRUE(offline);
    auto failed = (*offline)->fetch_snapshot();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, ProviderErrorKind::Network);
    EXPECT_TRUE(log.contains("[WARN] [http] cursor usage request failed (transport)"));
}

// A named pipe where the editor keeps its state database fails the refresh as not logged in
// at once; it never waits for a writer.
TEST_F(CursorProviderTest, APipeInPlaceOfTheStateDatabaseIsNoLogin) {
    std::filesystem::remove(bed_.default_db());
    testing::NamedPipe pipe(bed_.default_db());
    ASSERT_TRUE(pipe.made());
    const auto cursor = provider();
    EXPECT_FALSE(cursor->detect_credentials());
    auto fetched = cursor->fetch_snapshot();
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().kind, ProviderErrorKind::Authentication);
    EXPECT_EQ(bed_.server.request_count(), 0u);
    EXPECT_FALSE(pipe.finish()) << "the state database was opened blindly";
}

TEST_F(CursorProviderTest, OptionalRequestsNeverFailTheFetch) {
    normal_road();
    answer("POST", kPlanPath, 500, "{}");
    answer("POST", kCreditsPath, 200, "garbage");
    answer("GET", "/api/auth/stripe", 200, R"({"customerBalance": 2500})");
    answer("GET", kExportPath, 404, "missing", "text/plain");
    auto snapshot = provider()->fetch_snapshot();
    ASSERT_TRUE(snapshot) << snapshot.error().message;
    EXPECT_FALSE(snapshot->plan);
    EXPECT_TRUE(snapshot->value_metrics.empty()) << "a positive balance gives no credits";
    EXPECT_EQ(snapshot->usage, UsageHistory{});
}

TEST_F(CursorProviderTest, ExportLargerThanItsCapGivesAnEmptyHistory) {
    normal_road();
    auto settings = bed_.settings();
    settings.client.export_max_body_bytes = 16;
    auto capped =
        cursor_provider_new([] { return testing::cursor_price_catalog(); }, std::move(settings));
    ASSERT_TRUE(capped);
    auto snapshot = (*capped)->fetch_snapshot();
    ASSERT_TRUE(snapshot) << snapshot.error().message;
    EXPECT_EQ(snapshot->usage, UsageHistory{});
    ASSERT_TRUE(provider()->fetch_snapshot()->usage.today) << "the default cap takes it";
}

TEST_F(CursorProviderTest, SubjectlessTokenSendsOnlyConnectCalls) {
    const std::string token = testing::jwt(R"({"exp": 4000000000})");
    testing::write_state_db(bed_.home.path() / "nosub.vscdb", token);
    bed_.environment->set("TALLYFERN_CURSOR_STATE_DB", (bed_.home.path() / "nosub.vscdb").string());
    normal_road();
    auto snapshot = provider()->fetch_snapshot();
    ASSERT_TRUE(snapshot) << snapshot.error().message;
    EXPECT_EQ(paths(), (std::vector<std::string>{"POST " + std::string(kUsagePath),
                                                 "POST " + std::string(kPlanPath),
                                                 "POST " + std::string(kCreditsPath)}));
    EXPECT_EQ(snapshot->usage, UsageHistory{});
}

TEST_F(CursorProviderTest, RequestBasedRoad) {
    normal_road();
    answer("POST", kUsagePath, 200, R"({"planUsage": {}})");
    answer("POST", kPlanPath, 200, R"({"planInfo": {"planName": " Enterprise "}})");
    answer("GET", "/api/usage-summary", 500, "{}");
    answer("GET", "/api/usage", 200, R"({"gpt-4": {"maxRequestUsage": 500, "numRequests": 125}})");
    testing::LogCapture log;
    auto snapshot = provider()->fetch_snapshot();
    ASSERT_TRUE(snapshot) << snapshot.error().message;
    ASSERT_EQ(snapshot->quotas.size(), 2u);
    EXPECT_EQ(snapshot->plan, "Enterprise");
    EXPECT_TRUE(
        log.contains("[WARN] [plugin:cursor] optional usage-summary request returned HTTP 500"));
    const auto requests = bed_.server.requests();
    bool user_sent = false;
    for (const auto& r : requests) {
        user_sent = user_sent || r.path == "/api/usage";
    }
    EXPECT_TRUE(user_sent);

    answer("GET", "/api/usage", 200, "[]");
    auto failed = provider()->fetch_snapshot();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "Enterprise usage data unavailable. Try again later.");
    EXPECT_EQ(failed.error().kind, ProviderErrorKind::Network);
    EXPECT_TRUE(
        log.contains("[WARN] [plugin:cursor] optional request-based usage response was invalid"));
}

TEST_F(CursorProviderTest, LegacyRequestRoadSkipsTheExport) {
    normal_road();
    answer("POST", kUsagePath, 200, R"({"planUsage": {"remaining": 5}})");
    answer("GET", "/api/usage", 200, R"({"gpt-4": {"maxRequestUsage": 100, "numRequests": 10}})");
    auto snapshot = provider()->fetch_snapshot();
    ASSERT_TRUE(snapshot) << snapshot.error().message;
    ASSERT_EQ(snapshot->quotas.size(), 1u);
    EXPECT_EQ(snapshot->quotas[0].id, "requests");
    EXPECT_EQ(snapshot->usage, UsageHistory{});
    for (const auto& r : bed_.server.requests()) {
        EXPECT_NE(r.path, kExportPath);
    }

    answer("GET", "/api/usage", 500, "{}");
    auto fallen = provider()->fetch_snapshot();
    ASSERT_FALSE(fallen) << "the normal road then finds no limit";
    EXPECT_EQ(fallen.error().message, "Total usage limit missing from API response.");
}

TEST(CursorDescriptor, Metrics) {
    const auto d = cursor_descriptor();
    EXPECT_EQ(d.id, "cursor");
    EXPECT_TRUE(d.fallback_enabled);
    ASSERT_EQ(d.metrics.size(), 10u);
    EXPECT_EQ(d.metrics[3].id, "cursor.onDemand");
    EXPECT_EQ(d.metrics[6].tray, std::nullopt);
    ASSERT_EQ(d.links.size(), 2u);
    EXPECT_EQ(d.links[1].label, "Dashboard");
}

}  // namespace
}  // namespace tallyfern::providers::cursor
