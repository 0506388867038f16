#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "fake_servers/fake_server.hpp"
#include "pricing/log_capture.hpp"
#include "providers/grok/provider.hpp"
#include "providers/grok/refresh.hpp"
#include "storage/snapshot_queries.hpp"
#include "support/base64url.hpp"
#include "support/fakes.hpp"
#include "support/temp_home.hpp"

namespace tallyfern::providers::grok {
namespace {

using nlohmann::json;
using testing::FakeServer;
using testing::Reply;

constexpr std::int64_t kNow = 1'780'000'000;

// An access token whose JWT expires `offset` seconds from now.
std::string token(std::string_view name, std::int64_t offset) {
    return "h." + testing::base64url(R"({"exp":)" + std::to_string(kNow + offset) + "}") + "." +
           std::string(name);
}

constexpr const char* kBilling = R"({"config":{"currentPeriod":{"type":"USAGE_PERIOD_TYPE_WEEKLY",
    "start":"2026-05-25T00:00:00Z","end":"2026-06-01T00:00:00Z"},"creditUsagePercent":40,
    "onDemandCap":{"val":50}}})";

class GrokProviderTest : public ::testing::Test {
  protected:
    GrokProviderTest() {
        environment_->set("HOME", home_.path().string());
        auto opened = storage::storage_open_database(home_.path() / "tallyfern.db");
        EXPECT_TRUE(opened);
        storage_ = *opened;
        server_.reply_json("GET", "/v1/billing", kBilling);
        server_.reply_json("GET", "/v1/settings", R"({"subscription_tier_display":"SuperGrok"})");
    }

    GrokSettings settings() {
        GrokSettings s;
        s.client.hosts.grok_cli_api = server_.base_url();
        s.client.hosts.xai_auth = server_.base_url();
        s.client.hosts.ca_file = server_.ca_file();
        s.client.proxy = net::ProxyMode::None;
        s.environment = &provider_environment_;
        s.clock = clock_;
        s.zone = platform::fixed_offset_time_zone(std::chrono::seconds(0));
        s.oauth_client_id = "built-in-client";
        return s;
    }
    std::shared_ptr<GrokProvider> provider() {
        auto made = grok_provider_new(storage_, nullptr, settings());
        EXPECT_TRUE(made);
        return *made;
    }
    std::filesystem::path write_auth(const json& document) {
        return home_.write_file(".grok/auth.json", document.dump());
    }
    json auth_file() const {
        return json::parse(testing::read_file(home_.path() / ".grok/auth.json"));
    }
    void token_answer(int status, json body) {
        Reply reply;
        reply.status = status;
        reply.body = body.dump();
        server_.reply("POST", "/oauth2/token", reply);
    }
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const auto& r : server_.requests()) {
            out.push_back(r.method + " " + r.path + " " + r.header("Authorization").value_or(""));
        }
        return out;
    }

    testing::NoProxyEnvironment no_proxy_;
    testing::TempHome home_;
    std::shared_ptr<testing::FakeEnvironment> environment_ =
        std::make_shared<testing::FakeEnvironment>();
    ProviderEnvironment provider_environment_{environment_};
    std::shared_ptr<testing::FakeClock> clock_ =
        std::make_shared<testing::FakeClock>(Timestamp::from_unix_seconds(kNow));
    storage::StorageHandle storage_;
    FakeServer server_;
};

TEST_F(GrokProviderTest, NoLoginSendsNothing) {
    auto grok = provider();
    EXPECT_EQ(grok->auth_path(), home_.path() / ".grok/auth.json");
    EXPECT_FALSE(grok->detect_credentials());
    auto fetched = grok->fetch_snapshot();
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().message, "Grok is not logged in. Run `grok login`.");
    EXPECT_EQ(fetched.error().kind, ProviderErrorKind::Authentication);
    write_auth(json::object());
    EXPECT_EQ(grok->fetch_snapshot().error().message,
              "Grok login data is invalid. Run `grok login` again.");
    EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(GrokProviderTest, AnExpiredCandidateWithoutRefreshTokenGivesWayToTheNext) {
    write_auth({{"a::c", {{"key", token("old", -60)}}},
                {"b::c", {{"key", token("good", 3600)}, {"refresh_token", "r"}}}});
    auto grok = provider();
    EXPECT_TRUE(grok->detect_credentials());
    auto snapshot = grok->fetch_snapshot();
    ASSERT_TRUE(snapshot) << snapshot.error().message;
    EXPECT_EQ(paths(),
              (std::vector<std::string>{"GET /v1/billing Bearer " + token("good", 3600),
                                        "GET /v1/settings Bearer " + token("good", 3600)}));
    EXPECT_EQ(snapshot->plan, "SuperGrok");
    ASSERT_EQ(snapshot->quotas.size(), 1u);
    EXPECT_EQ(snapshot->quotas[0].id, "weekly");
    ASSERT_EQ(snapshot->status_metrics.size(), 1u);
    EXPECT_EQ(snapshot->status_metrics[0].text, "50 cap");
    EXPECT_TRUE(snapshot->warnings.empty());
    EXPECT_EQ(snapshot->refreshed_at, Timestamp::from_unix_seconds(kNow));
}

TEST_F(GrokProviderTest, AProactiveRefreshIsWrittenBackForTheCli) {
    // The stored expiry an hour ahead, the JWT two minutes ahead: refreshed.
    write_auth({{"grok::cli-client",
                 {{"key", token("old", 120)},
                  {"refresh", "r-old"},
                  {"expires_at", "2026-05-28T21:46:40Z"},
                  {"extra", 7}}},
                {"other", {{"key", "x"}}}});
    token_answer(200,
                 {{"access_token", " fresh "}, {"refresh_token", "r-new"}, {"expires_in", 3600.4}});
    auto grok = provider();
    auto snapshot = grok->fetch_snapshot();
    ASSERT_TRUE(snapshot) << snapshot.error().message;
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].path, "/oauth2/token");
    EXPECT_EQ(requests[0].body,
              "grant_type=refresh_token&client_id=cli-client&refresh_token=r-old");
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer fresh");

    const std::string text = testing::read_file(home_.path() / ".grok/auth.json");
    const json written = json::parse(text);
    EXPECT_EQ(written["grok::cli-client"], (json{{"key", "fresh"},
                                                 {"refresh", "r-old"},
                                                 {"refresh_token", "r-new"},
                                                 {"expires_at", "2026-05-28T21:26:40.400Z"},
                                                 {"extra", 7}}));
    EXPECT_EQ(written["other"], (json{{"key", "x"}}));
    EXPECT_EQ(text, grok_auth_document_text(written));
    EXPECT_TRUE(text.starts_with("{\n  \"grok::cli-client\": {\n    \"expires_at\""));
    EXPECT_TRUE(text.ends_with("}\n"));
    struct stat info {};
    ASSERT_EQ(::stat((home_.path() / ".grok/auth.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    for (const auto& entry : std::filesystem::directory_iterator(home_.path() / ".grok")) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp")) << entry.path();
    }
}

TEST_F(GrokProviderTest, AFailedProactiveRefreshGoesOnWhileTheTokenLasts) {
    testing::LogCapture log;
    // The stored expiry two minutes ahead; the refresh is refused.
    token_answer(401, json::object());
    write_auth({{"a",
                 {{"key", token("t", 3600)},
                  {"refresh_token", "r"},
                  {"expires_at", "2026-05-28T20:28:40Z"}}}});
    auto snapshot = provider()->fetch_snapshot();
    ASSERT_TRUE(snapshot) << snapshot.error().message;
    EXPECT_EQ(server_.requests().at(1).header("Authorization"), "Bearer " + token("t", 3600));
    EXPECT_NE(log.text().find("[WARN] [auth:grok] proactive token refresh failed; trying the "
                              "current access token (Grok login expired. Run `grok login` again.)"),
              std::string::npos)
        << log.text();

    // The same with a token already past its JWT expiry: expired, no billing request.
    write_auth({{"a",
                 {{"key", token("t", -60)},
                  {"refresh_token", "r"},
                  {"expires_at", "2026-05-28T20:28:40Z"}}}});
    const std::size_t before = server_.request_count();
    auto expired = provider()->fetch_snapshot();
    ASSERT_FALSE(expired);
    EXPECT_EQ(expired.error().message, "Grok login expired. Run `grok login` again.");
    EXPECT_EQ(server_.request_count(), before + 1) << "only the refresh";
}

TEST_F(GrokProviderTest, ARefusedBillingIsRefreshedAndAskedOnce) {
    write_auth({{"a", {{"key", token("t", 3600)}, {"refresh_token", "r"}}},
                {"b", {{"key", token("u", 3600)}, {"refresh_token", "r"}}}});
    Reply refused;
    refused.status = 401;
    refused.body = "{}";
    server_.reply("GET", "/v1/billing", refused);
    Reply refreshed;
    refreshed.body = json{{"access_token", "new"}}.dump();
    refreshed.on_arrival = [this](const testing::CapturedRequest&) {
        server_.reply_json("GET", "/v1/billing", kBilling);
    };
    server_.reply("POST", "/oauth2/token", refreshed);
    auto snapshot = provider()->fetch_snapshot();
    ASSERT_TRUE(snapshot) << snapshot.error().message;
    EXPECT_EQ(paths(), (std::vector<std::string>{
                           "GET /v1/billing Bearer " + token("t", 3600), "POST /oauth2/token ",
                           "GET /v1/billing Bearer new", "GET /v1/settings Bearer new"}));
    EXPECT_EQ(auth_file()["a"]["key"], "new");

    // 403 again after the refresh: expired, and the next candidate is tried the same way.
    refused.status = 403;
    server_.reply("GET", "/v1/billing", refused);
    server_.reply_json("POST", "/oauth2/token", json{{"access_token", "new2"}}.dump());
    auto expired = provider()->fetch_snapshot();
    ASSERT_FALSE(expired);
    EXPECT_EQ(expired.error().message, "Grok login expired. Run `grok login` again.");
    EXPECT_EQ(auth_file()["b"]["key"], "new2");
}

TEST_F(GrokProviderTest, BillingFailuresEndTheFetchAtOnce) {
    write_auth({{"a", {{"key", token("t", 3600)}}}, {"b", {{"key", token("u", 3600)}}}});
    struct Case {
        int status;
        std::string message;
        ProviderErrorKind kind;
    };
    const Case cases[] = {
        {500, "Grok billing request failed (HTTP 500).", ProviderErrorKind::Network},
        {429, "Grok billing request failed (HTTP 429).", ProviderErrorKind::RateLimited},
    };
    for (const Case& c : cases) {
        Reply reply;
        reply.status = c.status;
        reply.body = "{}";
        server_.reply("GET", "/v1/billing", reply);
        const std::size_t before = server_.request_count();
        auto fetched = provider()->fetch_snapshot();
        ASSERT_FALSE(fetched);
        EXPECT_EQ(fetched.error().message, c.message);
        EXPECT_EQ(fetched.error().kind, c.kind);
        EXPECT_EQ(server_.request_count(), before + 1) << "later candidates are not tried";
    }
}

TEST_F(GrokProviderTest, AFailedWriteBackOnlyWarns) {
    const auto path = write_auth({{"a", {{"key", token("t", 60)}, {"refresh_token", "r"}}}});
    Reply answer;
    answer.body = json{{"access_token", "new"}}.dump();
    // The auth file becomes a folder, then a link, between the load and the write.
    answer.on_arrival = [path](const testing::CapturedRequest&) {
        std::filesystem::remove(path);
        std::filesystem::create_directory(path);
    };
    server_.reply("POST", "/oauth2/token", answer);
    testing::LogCapture log;
    auto snapshot = provider()->fetch_snapshot();
    ASSERT_TRUE(snapshot) << snapshot.error().message;
    EXPECT_EQ(snapshot->warnings, std::vector<std::string>{std::string(kGrokWriteBackWarning)});
    EXPECT_NE(log.text().find("[ERROR] [auth:grok] failed to persist rotated credentials; using "
                              "them for this session only"),
              std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(path));

    std::filesystem::remove(path);
    write_auth({{"a", {{"key", token("t", 60)}, {"refresh_token", "r"}}}});
    const auto target = home_.write_file("elsewhere.json", "{}");
    answer.on_arrival = [path, target](const testing::CapturedRequest&) {
        std::filesystem::remove(path);
        std::filesystem::create_symlink(target, path);
    };
    server_.reply("POST", "/oauth2/token", answer);
    snapshot = provider()->fetch_snapshot();
    ASSERT_TRUE(snapshot) << snapshot.error().message;
    EXPECT_EQ(snapshot->warnings.size(), 1u);
    EXPECT_EQ(testing::read_file(target), "{}") << "a link is never written through";
}

TEST_F(GrokProviderTest, AnUnreadableLogKeepsTheSavedHistoryAndWarns) {
    write_auth({{"a", {{"key", token("t", 3600)}}}});
    // The log path is a folder: the history cannot be built.
    std::filesystem::create_directories(home_.path() / ".grok/logs/unified.jsonl");
    const std::vector<std::string> warning{
        "Local Grok usage history could not be refreshed; cached history is shown when "
        "available."};
    testing::LogCapture log;

    // Nothing saved yet: an empty history.
    auto first = provider()->fetch_snapshot();
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->usage, UsageHistory{});
    EXPECT_EQ(first->warnings, warning);
    EXPECT_TRUE(
        log.contains("[WARN] [plugin:grok] local usage history could not be refreshed; "
                     "keeping live provider data"))
        << log.text();

    ProviderSnapshot saved = *first;
    saved.warnings.clear();
    saved.usage.daily = {{"2026-05-27", 1200, 0.25, true}, {"2026-05-28", 300, 0.05, true}};
    saved.usage.unknown_models = {"grok-x"};
    ASSERT_TRUE(storage::storage_save_provider_snapshot(*storage_, saved, std::nullopt));
    auto second = provider()->fetch_snapshot();
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(second->usage, saved.usage);
    EXPECT_EQ(second->warnings, warning);
    EXPECT_EQ(second->quotas, saved.quotas) << "the live billing is still shown";
}

TEST_F(GrokProviderTest, TheClientIdSettingComesFromTheEnvironment) {
    // An entry whose name names no client id, near its expiry.
    write_auth({{"plain", {{"key", token("t", 60)}, {"refresh_token", "r"}}}});
    token_answer(200, {{"access_token", "new"}});
    environment_->set("GROK_OAUTH_CLIENT_ID", " env-client ");
    ASSERT_TRUE(provider()->fetch_snapshot());
    ASSERT_FALSE(server_.requests().empty());
    EXPECT_EQ(server_.requests()[0].body,
              "grant_type=refresh_token&client_id=env-client&refresh_token=r");
}

TEST_F(GrokProviderTest, WithoutAnyClientIdNoRefreshIsSent) {
    testing::LogCapture log;
    GrokSettings s = settings();
    s.oauth_client_id.clear();
    auto grok = grok_provider_new(storage_, nullptr, std::move(s));
    ASSERT_TRUE(grok);

    // Still valid for a minute: the skipped refresh is logged and the token is used.
    write_auth({{"plain", {{"key", token("t", 60)}, {"refresh_token", "r"}}}});
    auto snapshot = (*grok)->fetch_snapshot();
    ASSERT_TRUE(snapshot) << snapshot.error().message;
    EXPECT_EQ(paths(), (std::vector<std::string>{"GET /v1/billing Bearer " + token("t", 60),
                                                 "GET /v1/settings Bearer " + token("t", 60)}));
    EXPECT_TRUE(
        log.contains(std::string("[WARN] [auth:grok] ") + std::string(kGrokNoClientIdSentence)))
        << log.text();

    // Refused: expired, still nothing sent to the token URL; an entry naming its own id is
    // refreshed as before.
    Reply refused;
    refused.status = 401;
    refused.body = "{}";
    server_.reply("GET", "/v1/billing", refused);
    auto expired = (*grok)->fetch_snapshot();
    ASSERT_FALSE(expired);
    EXPECT_EQ(expired.error().message, "Grok login expired. Run `grok login` again.");
    for (const auto& request : server_.requests()) {
        EXPECT_NE(request.path, "/oauth2/token");
    }
    write_auth({{"grok::own", {{"key", token("t", 60)}, {"refresh_token", "r"}}}});
    server_.reply_json("GET", "/v1/billing", kBilling);
    token_answer(200, {{"access_token", "new"}});
    ASSERT_TRUE((*grok)->fetch_snapshot());
    EXPECT_EQ(auth_file()["grok::own"]["key"], "new");
}

TEST(GrokClientId, EntryThenNameThenSetting) {
    struct Case {
        std::string name;
        std::optional<std::string> own;
        std::string expected;
    };
    const Case cases[] = {{"grok::abc", std::nullopt, "abc"}, {"a::b::c", std::nullopt, "c"},
                          {"plain", std::nullopt, "setting"}, {"ends::", std::nullopt, "setting"},
                          {"grok::abc", " own ", "own"},      {"grok::abc", "  ", "abc"}};
    for (const Case& c : cases) {
        GrokCredentialCandidate candidate;
        candidate.name = c.name;
        candidate.entry.oidc_client_id = c.own;
        EXPECT_EQ(grok_refresh_client_id(candidate, "setting"), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace tallyfern::providers::grok
