#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "fake_servers/fake_server.hpp"
#include "pricing/log_capture.hpp"
#include "providers/copilot/provider.hpp"
#include "support/fakes.hpp"
#include "support/temp_home.hpp"

namespace tallyfern::providers::copilot {
namespace {

namespace fs = std::filesystem;
using testing::Reply;

constexpr std::string_view kUser = "/copilot_internal/user";
constexpr std::string_view kOrgs = "/user/orgs";
constexpr std::string_view kPremium = R"({"copilot_plan": "individual_pro",
    "quota_snapshots": {"premium_interactions": {"entitlement": 300, "remaining": 120}}})";
constexpr std::string_view kTokenBilled = R"({"copilot_plan": "business",
    "token_based_billing": true})";
constexpr std::string_view kCopilotItems = R"({"usageItems": [
    {"product": "copilot", "unitType": "ai-credits", "grossQuantity": 12, "netAmount": 0.5}]})";

std::string billing_path(std::string_view login) {
    return "/orgs/" + std::string(login) + "/settings/billing/usage/summary";
}

class CopilotTest : public ::testing::Test {
  protected:
    CopilotTest() {
        env_->set("HOME", home_.path().string());
        env_->set("PATH", gh_dir_.path().string());
    }

    std::shared_ptr<CopilotProvider> provider(OrgLookupLimits limits = {}) const {
        CopilotProviderSettings s;
        s.client.hosts.github_api = server_->base_url();
        s.client.hosts.ca_file = server_->ca_file();
        s.client.proxy = net::ProxyMode::None;
        s.environment = env_;
        s.org_limits = limits;
        auto made = new_copilot_provider(std::move(s));
        EXPECT_TRUE(made);
        return *made;
    }
    void apps_token(std::string_view token) const {
        home_.write_file(".config/github-copilot/apps.json",
                         R"({"github.com:Iv1": {"oauth_token": ")" + std::string(token) + R"("}})");
    }
    void hosts_token(std::string_view token) const {
        home_.write_file(".config/gh/hosts.yml",
                         "github.com:\n    oauth_token: " + std::string(token) + "\n");
    }
    void gh_script(const std::string& body) const {
        const fs::path script = gh_dir_.path() / "gh";
        std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(script, fs::perms::owner_all);
    }
    void answer(std::string_view path, int status, std::string_view body,
                std::chrono::milliseconds delay = {}) {
        Reply reply;
        reply.status = status;
        reply.body = std::string(body);
        reply.delay = delay;
        server_->reply("GET", std::string(path), reply);
    }
    std::vector<std::string> user_tokens() const {
        std::vector<std::string> out;
        for (const auto& r : server_->requests()) {
            if (r.path == kUser) {
                out.push_back(r.header("Authorization").value_or(""));
            }
        }
        return out;
    }
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const auto& r : server_->requests()) {
            out.push_back(r.path);
        }
        return out;
    }

    testing::NoProxyEnvironment no_proxy_;
    testing::TempHome home_;
    testing::TempDir gh_dir_;
    std::shared_ptr<testing::FakeEnvironment> env_ = std::make_shared<testing::FakeEnvironment>();
    std::unique_ptr<testing::FakeServer> server_ = std::make_unique<testing::FakeServer>();
};

TEST_F(CopilotTest, SnapshotAndHeaders) {
    apps_token("gho_apps");
    answer(kUser, 200, kPremium);
    const auto p = provider();
    EXPECT_TRUE(p->detect_credentials());
    auto snapshot = p->fetch_snapshot();
    ASSERT_TRUE(snapshot) << snapshot.error().message;
    EXPECT_EQ(snapshot->provider_id, "copilot");
    EXPECT_EQ(snapshot->plan, "Individual Pro");
    ASSERT_EQ(snapshot->quotas.size(), 1u);
    EXPECT_DOUBLE_EQ(snapshot->quotas[0].used_percent, 60);
    const auto requests = server_->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Authorization"), "token gho_apps");
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
    EXPECT_EQ(requests[0].header("Editor-Version"), "vscode/1.96.2");
    EXPECT_EQ(requests[0].header("Editor-Plugin-Version"), "copilot-chat/0.26.7");
    EXPECT_EQ(requests[0].header("User-Agent"), "GitHubCopilotChat/0.26.7");
    EXPECT_EQ(requests[0].header("X-GitHub-Api-Version"), "2025-04-01");
}

TEST_F(CopilotTest, Walk) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::optional<ProviderErrorKind> kind;  // nothing: a snapshot
        std::size_t sends;
    };
    const std::vector<Case> cases = {
        {"refused: the shared token once, gh's once, then TokenInvalid", 401, "{}",
         ProviderErrorKind::Authentication, 2},
        {"403 refused too", 403, "{}", ProviderErrorKind::Authentication, 2},
        {"500 ends the walk", 500, "{}", ProviderErrorKind::Network, 1},
        {"429", 429, "{}", ProviderErrorKind::RateLimited, 1},
        {"404 ends the walk", 404, "{}", ProviderErrorKind::InvalidResponse, 1},
        {"200 array", 200, "[1]", ProviderErrorKind::InvalidResponse, 1},
        {"200 not JSON", 200, "nope", ProviderErrorKind::InvalidResponse, 1},
        {"no usable quota", 200, R"({"token_based_billing": false})", ProviderErrorKind::Permission,
         1},
        {"success", 200, std::string(kPremium), std::nullopt, 1},
    };
    apps_token("gho_same");
    hosts_token("gho_same");
    gh_script("echo gho_cli");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_ = std::make_unique<testing::FakeServer>();
        answer(kUser, c.status, c.body);
        auto snapshot = provider()->fetch_snapshot();
        EXPECT_EQ(snapshot.has_value(), !c.kind);
        if (!snapshot && c.kind) {
            EXPECT_EQ(snapshot.error().kind, *c.kind);
        }
        EXPECT_EQ(user_tokens().size(), c.sends);
        if (c.sends == 2) {
            EXPECT_EQ(user_tokens()[1], "token gho_cli");
        }
    }
}

TEST_F(CopilotTest, RefusedThenWorking) {
    apps_token("gho_old");
    hosts_token("gho_new");
    Reply refused;
    refused.status = 401;
    refused.body = "{}";
    refused.on_arrival = [this](const testing::CapturedRequest&) { answer(kUser, 200, kPremium); };
    server_->reply("GET", std::string(kUser), refused);
    auto snapshot = provider()->fetch_snapshot();
    ASSERT_TRUE(snapshot) << snapshot.error().message;
    EXPECT_EQ(user_tokens(), (std::vector<std::string>{"token gho_old", "token gho_new"}));
}

TEST_F(CopilotTest, NothingSignedIn) {
    const auto p = provider();
    EXPECT_FALSE(p->detect_credentials());
    auto snapshot = p->fetch_snapshot();
    ASSERT_FALSE(snapshot);
    EXPECT_EQ(snapshot.error().kind, ProviderErrorKind::Authentication);
    EXPECT_EQ(server_->request_count(), 0u);
    // gh is reached when no file holds a token.
    gh_script("echo gho_cli");
    EXPECT_TRUE(provider()->detect_credentials());
}

TEST_F(CopilotTest, NetworkFailureStopsTheWalk) {
    apps_token("gho_a");
    const fs::path marker = gh_dir_.path() / "ran";
    gh_script("touch '" + marker.string() + "'; echo gho_cli");
    testing::RawServer raw("");
    CopilotProviderSettings s;
    s.client.hosts.github_api = "https://127.0.0.1:" + std::to_string(raw.port());
    s.client.hosts.ca_file = server_->ca_file();
    s.environment = env_;
    auto p = new_copilot_provider(std::move(s));
    ASSERT_TRUE(p);
    auto snapshot = (*p)->fetch_snapshot();
    ASSERT_FALSE(snapshot);
    EXPECT_EQ(snapshot.error().kind, ProviderErrorKind::Network);
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(CopilotTest, OrganizationLookup) {
    testing::LogCapture log;
    apps_token("gho_org");
    answer(kUser, 200, kTokenBilled);
    answer(kOrgs, 200,
           R"([{"login": "bad login"}, {"login": "first"}, {"login": "second"},
               {"login": ")" +
               std::string(101, 'a') + R"("}])");
    answer(billing_path("first"), 403, "{}");
    answer(billing_path("second"), 200, kCopilotItems);
    const auto p = provider();

    auto snapshot = p->fetch_snapshot();
    ASSERT_TRUE(snapshot) << snapshot.error().message;
    EXPECT_EQ(snapshot->plan, "Business");
    EXPECT_TRUE(snapshot->quotas.empty());
    ASSERT_EQ(snapshot->value_metrics.size(), 2u);
    EXPECT_EQ(snapshot->value_metrics[0].values[0].number, 12);
    EXPECT_EQ(p->remembered_org(), "second");
    EXPECT_EQ(paths(), (std::vector<std::string>{std::string(kUser), std::string(kOrgs),
                                                 billing_path("first"), billing_path("second")}));
    const auto orgs = server_->requests()[1];
    EXPECT_EQ(orgs.header("Accept"), "application/vnd.github+json");
    EXPECT_EQ(orgs.header("User-Agent"), "Tallyfern/0.6.2");
    EXPECT_EQ(orgs.header("X-GitHub-Api-Version"), "2022-11-28");
    EXPECT_EQ(orgs.header("Authorization"), "token gho_org");
}

TEST_F(CopilotTest, RememberedOrganization) {
    testing::LogCapture log;
    apps_token("gho_org");
    answer(kUser, 200, kTokenBilled);
    answer(kOrgs, 200, R"([{"login": "acme"}, {"login": "other"}])");
    answer(billing_path("acme"), 200, kCopilotItems);
    answer(billing_path("other"), 200, kCopilotItems);
    const auto p = provider();
    ASSERT_TRUE(p->fetch_snapshot());
    ASSERT_EQ(p->remembered_org(), "acme");

    const auto count_before = server_->request_count();
    ASSERT_TRUE(p->fetch_snapshot());
    EXPECT_EQ(server_->request_count() - count_before, 2u) << "user record and one billing";

    // Kept on 503.
    answer(billing_path("acme"), 503, "{}");
    auto kept = p->fetch_snapshot();
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->value_metrics.empty());
    EXPECT_EQ(p->remembered_org(), "acme");
    EXPECT_TRUE(log.contains("remembered organization billing is temporarily unavailable"));

    // Forgotten on 404; the full lookup runs in the same refresh.
    answer(billing_path("acme"), 404, "{}");
    auto moved = p->fetch_snapshot();
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->value_metrics.size(), 2u);
    EXPECT_EQ(p->remembered_org(), "other");
}

TEST_F(CopilotTest, OrganizationBudget) {
    testing::LogCapture log;
    apps_token("gho_org");
    answer(kUser, 200, kTokenBilled);
    answer(kOrgs, 200, R"([{"login": "a"}, {"login": "b"}, {"login": "c"}])");
    for (const char* login : {"a", "b", "c"}) {
        answer(billing_path(login), 200, kCopilotItems, std::chrono::milliseconds(10'000));
    }
    OrgLookupLimits limits;
    limits.budget = std::chrono::milliseconds(1500);
    const auto p = provider(limits);
    auto snapshot = p->fetch_snapshot();
    ASSERT_TRUE(snapshot) << snapshot.error().message;
    EXPECT_TRUE(snapshot->value_metrics.empty());
    EXPECT_FALSE(p->remembered_org());
    EXPECT_TRUE(log.contains("organization billing lookup reached its time budget"));
}

}  // namespace
}  // namespace tallyfern::providers::copilot
