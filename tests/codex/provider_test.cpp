#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "codex/local_usage_fixture.hpp"
#include "fake_servers/fake_server.hpp"
#include "providers/codex/mod.hpp"
#include "providers/provider_helpers.hpp"
#include "providers/registry.hpp"
#include "service/refresh_coordinator.hpp"
#include "storage/account_queries.hpp"
#include "storage/snapshot_queries.hpp"

namespace tallyfern::providers::codex {
namespace {

using testing::FakeServer;
using testing::Reply;

constexpr std::string_view kUsagePath = "/backend-api/wham/usage";
constexpr std::string_view kListPath = "/backend-api/wham/rate-limit-reset-credits";
constexpr std::string_view kUsageBody =
    R"({"plan_type":"plus","rate_limit":{"primary_window":{"used_percent":42,"limit_window_seconds":18000}}})";

std::string login(std::string_view token, std::string_view account = {}) {
    std::string text = R"({"tokens":{"access_token":")" + std::string(token) + "\"";
    if (!account.empty()) {
        text += R"(,"account_id":")" + std::string(account) + "\"";
    }
    return text + "}}";
}

Reply status(int code, std::string body = "{}") {
    Reply r;
    r.status = code;
    r.body = std::move(body);
    return r;
}

// Answers the path with the replies in turn, the last one from then on.
void script_sequence(FakeServer& server, const std::string& method, const std::string& path,
                     std::vector<Reply> replies) {
    for (std::size_t i = replies.size() - 1; i-- > 0;) {
        replies[i].on_arrival = [&server, method, path,
                                 next = replies[i + 1]](const testing::CapturedRequest&) {
            server.reply(method, path, next);
        };
    }
    server.reply(method, path, replies.front());
}

class CodexProviderTest : public ::testing::Test {
  protected:
    CodexProviderTest() {
        PricingServiceOptions options;
        options.start_thread = [](std::function<void()>) { return false; };
        auto made =
            pricing::PricingService::create(local_.home().path() / "pricing", std::move(options));
        EXPECT_TRUE(made);
        pricing_ = made ? *made : nullptr;
    }
    using PricingServiceOptions = pricing::PricingServiceOptions;

    CodexProviderOptions options() const {
        CodexProviderOptions o;
        o.hosts.chatgpt_backend = server_.base_url();
        o.hosts.ca_file = server_.ca_file();
        o.client.hosts = o.hosts;
        o.auth = CodexAuthSettings{&local_.environment(), "https://api.openai.com/auth"};
        o.local = local_.system();
        return o;
    }
    std::shared_ptr<CodexProvider> provider() const {
        auto made = new_codex_provider(local_.storage(), pricing_, options());
        EXPECT_TRUE(made);
        return made ? *made : nullptr;
    }
    std::filesystem::path write_login(std::string_view relative, const std::string& text) {
        auto path = local_.write(std::string(relative), text);
        logins_[path] = text;
        return path;
    }
    // The program only reads the logins: each file still holds the bytes the test wrote.
    void TearDown() override {
        for (const auto& [path, text] : logins_) {
            EXPECT_EQ(testing::read_file(path), text) << path;
        }
    }
    std::vector<std::string> tokens_sent() const {
        std::vector<std::string> out;
        for (const auto& r : server_.requests()) {
            out.push_back(r.path.substr(r.path.rfind('/') + 1) + " " +
                          r.header("Authorization").value_or(""));
        }
        return out;
    }

    testing::NoProxyEnvironment no_proxy_;
    CodexLocalFixture local_;
    FakeServer server_;
    std::shared_ptr<pricing::PricingService> pricing_;
    std::map<std::filesystem::path, std::string> logins_;
};

TEST_F(CodexProviderTest, RejectedLoginMovesToTheNextAndLoginsStayUntouched) {
    write_login(".config/codex/auth.json", login("tok-a", "acct-a"));
    write_login(".codex/auth.json", login("tok-b", "Acct-B"));
    script_sequence(server_, "GET", std::string(kUsagePath),
                    {status(401), status(200, std::string(kUsageBody))});
    server_.reply_json("GET", std::string(kListPath), R"({"credits":[]})");
    local_.write(
        ".codex/sessions/s.jsonl",
        codex_session(format_rfc3339(Timestamp::from_sys(std::chrono::system_clock::now())),
                      "gpt-5", 10));

    const auto codex = provider();
    EXPECT_EQ(codex->snapshot_identity(), SnapshotIdentity(SnapshotAccount{sha256_hex("acct-a")}));
    const RefreshOutcome outcome = codex->refresh();
    ASSERT_TRUE(outcome.result) << outcome.result.error().message;
    const std::string key = sha256_hex("acct-b");
    EXPECT_EQ(outcome.identity_key, key);
    EXPECT_EQ(outcome.account, (RefreshedAccount{key, "codex", "codex"}));
    EXPECT_EQ(outcome.source, SnapshotSource::Live);
    EXPECT_EQ(outcome.result->provider_id, "codex");
    EXPECT_EQ(outcome.result->plan, "Plus");
    EXPECT_FALSE(outcome.result->quotas.empty());
    EXPECT_FALSE(outcome.result->usage.daily.empty()) << "the local history is added";
    EXPECT_TRUE(outcome.result->warnings.empty());
    EXPECT_EQ(tokens_sent(), (std::vector<std::string>{"usage Bearer tok-a", "usage Bearer tok-b",
                                                       "rate-limit-reset-credits Bearer tok-b"}));
}

TEST_F(CodexProviderTest, FailuresOfTheUsageRequest) {
    struct Case {
        std::vector<int> statuses;  // per request in turn
        std::size_t requests;
        std::string message;
        ProviderErrorKind kind;
    };
    const Case cases[] = {
        {{403, 403},
         2,
         "Your Codex access token expired. Run `codex` to sign in again.",
         ProviderErrorKind::Authentication},
        {{500}, 1, "Codex usage request failed (HTTP 500).", ProviderErrorKind::Network},
        {{429}, 1, "Codex usage request failed (HTTP 429).", ProviderErrorKind::RateLimited},
        {{503}, 1, "Codex usage request failed (HTTP 503).", ProviderErrorKind::Network},
    };
    write_login(".config/codex/auth.json", login("tok-a", "acct-a"));
    write_login(".codex/auth.json", login("tok-b", "acct-b"));
    const auto codex = provider();
    for (const Case& c : cases) {
        std::vector<Reply> replies;
        for (int s : c.statuses) {
            replies.push_back(status(s));
        }
        const std::size_t before = server_.request_count();
        script_sequence(server_, "GET", std::string(kUsagePath), std::move(replies));
        const auto outcome = codex->refresh();
        ASSERT_FALSE(outcome.result);
        EXPECT_EQ(outcome.result.error().message, c.message);
        EXPECT_EQ(outcome.result.error().kind, c.kind) << c.message;
        EXPECT_FALSE(outcome.result.error().discard_snapshot);
        EXPECT_EQ(server_.request_count() - before, c.requests)
            << c.message << ": no further login and no list request";
        EXPECT_FALSE(outcome.account);
    }
}

// A 200 answer of which nothing can be read fails the refresh; it never reads as no limits.
TEST_F(CodexProviderTest, AnAnswerWithNothingUsableIsAnInvalidResponse) {
    write_login(".codex/auth.json", login("tok-a", "acct-a"));
    server_.reply_json("GET", std::string(kListPath), R"({"credits":[]})");
    const auto codex = provider();
    for (const char* body : {R"({"rate_limit":[],"credits":"lots","plan_type":false})",
                             R"({"limits":{"primary":{"used_percent":20}}})"}) {
        SCOPED_TRACE(body);
        server_.reply_json("GET", std::string(kUsagePath), body);
        const auto outcome = codex->refresh();
        ASSERT_FALSE(outcome.result);
        EXPECT_EQ(outcome.result.error().kind, ProviderErrorKind::InvalidResponse);
    }
}

TEST_F(CodexProviderTest, ALoginWithoutIdentity) {
    write_login(".codex/auth.json", login("tok-only"));
    server_.reply_json("GET", std::string(kUsagePath), std::string(kUsageBody));
    Reply broken = status(500, "not json");
    server_.reply("GET", std::string(kListPath), broken);
    const auto codex = provider();
    EXPECT_EQ(codex->snapshot_identity(), SnapshotIdentity(SnapshotAnyAccount{}));
    EXPECT_EQ(codex->account_identity(), std::nullopt);
    const auto outcome = codex->refresh();
    ASSERT_TRUE(outcome.result) << "a failed list answer never fails the refresh";
    EXPECT_EQ(outcome.identity_key, std::nullopt);
    EXPECT_EQ(outcome.account, std::nullopt);
    auto records = storage::storage_list_family_account_records(*local_.storage(), "codex");
    ASSERT_TRUE(records);
    EXPECT_TRUE(records->empty());
}

TEST_F(CodexProviderTest, TheLoginChangingMidRequestDropsTheSnapshot) {
    const auto file = write_login(".codex/auth.json", login("tok-a", "acct-a"));
    Reply usage = status(200, std::string(kUsageBody));
    logins_[file] = login("tok-z", "acct-z");  // what the test itself writes meanwhile
    usage.on_arrival = [file](const testing::CapturedRequest&) {
        std::ofstream(file, std::ios::trunc) << login("tok-z", "acct-z");
    };
    server_.reply("GET", std::string(kUsagePath), usage);
    server_.reply_json("GET", std::string(kListPath), "{}");
    const auto outcome = provider()->refresh();
    ASSERT_FALSE(outcome.result);
    EXPECT_EQ(outcome.result.error().message,
              "The Codex account changed while usage was refreshing. Refresh again.");
    EXPECT_EQ(outcome.result.error().kind, ProviderErrorKind::Authentication);
}

TEST_F(CodexProviderTest, AccountRecordsAndSnapshotIdentityAtBuildTime) {
    const auto before = provider();
    EXPECT_EQ(before->snapshot_identity(), SnapshotIdentity(SnapshotAnyAccount{}));
    EXPECT_FALSE(before->detect_credentials());
    write_login(".codex/auth.json", login("tok-a", "acct-a"));
    EXPECT_TRUE(before->detect_credentials());
    EXPECT_EQ(before->snapshot_identity(), SnapshotIdentity(SnapshotAnyAccount{}))
        << "fixed when built";
    auto records = storage::storage_list_family_account_records(*local_.storage(), "codex");
    ASSERT_TRUE(records);
    EXPECT_TRUE(records->empty());

    const auto after = provider();
    provider();
    records = storage::storage_list_family_account_records(*local_.storage(), "codex");
    ASSERT_TRUE(records);
    EXPECT_EQ(*records,
              (std::vector<storage::FamilyAccountRecord>{{sha256_hex("acct-a"), "codex", "{}"}}));
    EXPECT_EQ(after->account_identity(), sha256_hex("acct-a"));

    // A record already holding the provider id keeps its identity.
    ASSERT_TRUE(account_record_ensure(*local_.storage(), "codex", "other-key"));
    records = storage::storage_list_family_account_records(*local_.storage(), "codex");
    ASSERT_TRUE(records);
    EXPECT_EQ(records->size(), 1u);
}

TEST_F(CodexProviderTest, DescriptorPassesTheRegistry) {
    const auto codex = provider();
    const ProviderDescriptor d = codex->descriptor();
    ASSERT_EQ(d.metrics.size(), 11u);
    EXPECT_EQ(d.metrics[7].tray, (TrayLabel{"R", "resets"}));
    EXPECT_EQ(d.links.at(1).url, "https://chatgpt.com/codex/settings/usage");
    auto registry = build_provider_registry({codex});
    ASSERT_TRUE(registry) << registry.error().display_text();
    EXPECT_NE((*registry)->metric("codex.last30"), nullptr);
    EXPECT_TRUE(codex->supports_account_entries());
    EXPECT_FALSE(codex->accepts_api_key());
    EXPECT_FALSE(codex->manual_refresh_only());
    EXPECT_FALSE(codex->joins_inflight_refresh());
}

TEST_F(CodexProviderTest, RefreshesThroughTheRefreshService) {
    write_login(".codex/auth.json", login("tok-a", "acct-a"));
    server_.reply_json("GET", std::string(kUsagePath), std::string(kUsageBody));
    server_.reply_json("GET", std::string(kListPath), R"({"credits":[]})");
    auto registry = build_provider_registry({provider()});
    ASSERT_TRUE(registry);
    auto refresh = service::service_load_cached_snapshots(*registry, local_.storage(), nullptr);
    async::Runtime runtime;
    const ProviderState state = runtime.block_on(service::refresh_provider(refresh, "codex", true));
    EXPECT_EQ(state.error, std::nullopt);
    ASSERT_TRUE(state.snapshot);
    EXPECT_EQ(state.source, SnapshotSource::Live);
    EXPECT_EQ(state.snapshot->plan, "Plus");
    auto stored = storage::storage_load_provider_snapshot(*local_.storage(), "codex",
                                                          SnapshotAccount{sha256_hex("acct-a")});
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->has_value()) << "stored under the login's identity key";
}

}  // namespace
}  // namespace tallyfern::providers::codex
