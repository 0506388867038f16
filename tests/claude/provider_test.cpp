#include "providers/claude/mod.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "claude_test_support.hpp"
#include "fake_servers/fake_server.hpp"
#include "platform/local_time_zone.hpp"
#include "providers/claude/accounts.hpp"
#include "providers/registry.hpp"
#include "storage/state_queries.hpp"

namespace tallyfern::providers::claude {
namespace {

using testing::FakeServer;
using testing::Reply;

constexpr std::string_view kUsagePath = "/api/oauth/usage";
constexpr std::string_view kUsageBody =
    R"({"five_hour":{"utilization":42,"resets_at":"2026-06-01T00:00:00Z"},"seven_day":{"utilization":7}})";

std::string login(std::string_view token, std::string_view scopes = "") {
    std::string text = R"({"claudeAiOauth":{"accessToken":")" + std::string(token) +
                       R"(","refreshToken":"r-)" + std::string(token) +
                       R"(","subscriptionType":"max")";
    if (!scopes.empty()) {
        text += R"(,"scopes":)" + std::string(scopes);
    }
    return text + "}}";
}

std::string account_state(std::string_view account) {
    return R"({"oauthAccount":{"accountUuid":")" + std::string(account) + R"("}})";
}

Reply status(int code, std::string body = "{}") {
    Reply r;
    r.status = code;
    r.body = std::move(body);
    return r;
}

class ClaudeProviderTest : public ::testing::Test {
  protected:
    ClaudeProviderTest() {
        pricing::PricingServiceOptions options;
        options.start_thread = [](std::function<void()>) { return false; };
        auto made =
            pricing::PricingService::create(home_.home.path() / "pricing", std::move(options));
        EXPECT_TRUE(made);
        pricing_ = made ? *made : nullptr;
        open_database();
    }
    void open_database() {
        storage_.reset();
        auto opened = storage::storage_open_database(home_.home.path() / "db" / "tallyfern.db");
        ASSERT_TRUE(opened);
        storage_ = std::move(*opened);
    }
    ClaudeProviderOptions options() const {
        ClaudeProviderOptions o;
        o.auth = home_.settings();
        o.auth.production_api = server_.base_url();
        o.client.ca_file = server_.ca_file();
        o.local = ClaudeLocalUsageSystem{&home_.environment, home_.variables.get(), zone_.get()};
        o.clock = clock_;
        return o;
    }
    std::vector<std::shared_ptr<UsageProvider>> providers() const {
        auto made = claude_register_providers(storage_, pricing_, options());
        EXPECT_TRUE(made);
        return made ? *made : std::vector<std::shared_ptr<UsageProvider>>{};
    }
    std::shared_ptr<ClaudeProvider> provider() const {
        auto list = providers();
        EXPECT_FALSE(list.empty());
        return list.empty() ? nullptr : std::dynamic_pointer_cast<ClaudeProvider>(list.front());
    }
    void write_login(const std::string& text) {
        login_text_ = text;
        home_.write(".claude/.credentials.json", text);
    }
    // Nothing the program does rewrites the login.
    void TearDown() override {
        if (login_text_) {
            EXPECT_EQ(testing::read_file(home_.home.path() / ".claude/.credentials.json"),
                      *login_text_);
        }
    }

    testing::NoProxyEnvironment no_proxy_;
    ClaudeHome home_;
    std::unique_ptr<platform::LocalTimeZone> zone_ =
        platform::fixed_offset_time_zone(std::chrono::hours(0));
    std::shared_ptr<testing::FakeClock> clock_ = std::make_shared<testing::FakeClock>();
    FakeServer server_;
    storage::StorageHandle storage_;
    std::shared_ptr<pricing::PricingService> pricing_;
    std::optional<std::string> login_text_;
};

TEST_F(ClaudeProviderTest, LiveLimitsWithTheLoginsToken) {
    home_.write(".claude.json", account_state("acct-1"));
    write_login(login("tok-1"));
    server_.reply_json("GET", std::string(kUsagePath), std::string(kUsageBody));

    const auto claude = provider();
    const RefreshOutcome outcome = claude->refresh();
    ASSERT_TRUE(outcome.result) << outcome.result.error().message;
    EXPECT_EQ(outcome.source, SnapshotSource::Live);
    EXPECT_EQ(outcome.identity_key, claude_identity_key("acct-1"));
    EXPECT_FALSE(outcome.account);
    EXPECT_EQ(outcome.result->provider_id, "claude");
    EXPECT_EQ(outcome.result->quotas.size(), 2u);
    ASSERT_EQ(server_.request_count(), 1u);
    EXPECT_EQ(server_.requests()[0].header("Authorization"), "Bearer tok-1");
    EXPECT_TRUE(claude->accepts_cached_snapshot(*outcome.result));
    EXPECT_TRUE(claude->joins_inflight_refresh());
}

TEST_F(ClaudeProviderTest, LoginsThatMakeNoRequest) {
    struct Case {
        std::string name;
        std::optional<std::string> file;
        bool environment_token;
        std::size_t warnings;
    };
    const std::vector<Case> cases = {
        {"environment token only", std::nullopt, true, 0},
        {"scopes without user:profile", login("tok-1", R"(["user:inference"])"), false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(home_.home.path() / ".claude/.credentials.json");
        login_text_.reset();
        if (c.file) {
            write_login(*c.file);
        }
        if (c.environment_token) {
            home_.variables->set("CLAUDE_CODE_OAUTH_TOKEN", "env-token");
        } else {
            home_.variables->unset("CLAUDE_CODE_OAUTH_TOKEN");
        }
        const RefreshOutcome outcome = provider()->refresh();
        ASSERT_TRUE(outcome.result) << outcome.result.error().message;
        EXPECT_EQ(outcome.source, SnapshotSource::Live);
        EXPECT_TRUE(outcome.result->quotas.empty());
        ASSERT_EQ(outcome.result->warnings.size(), c.warnings);
        if (c.warnings > 0) {
            EXPECT_EQ(outcome.result->warnings[0],
                      "Re-login for live usage. Run `claude` and sign in again to restore "
                      "subscription limits.");
        }
    }
    EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(ClaudeProviderTest, EmptyScopesStillAsk) {
    write_login(login("tok-1", "[]"));
    server_.reply_json("GET", std::string(kUsagePath), std::string(kUsageBody));
    const RefreshOutcome outcome = provider()->refresh();
    ASSERT_TRUE(outcome.result);
    EXPECT_EQ(server_.request_count(), 1u);
    EXPECT_EQ(outcome.identity_key, std::nullopt);
}

TEST_F(ClaudeProviderTest, FailedAnswers) {
    struct Case {
        int status;
        ProviderErrorKind kind;
    };
    write_login(login("tok-1"));
    const auto claude = provider();
    for (const Case c :
         {Case{401, ProviderErrorKind::Authentication},
          Case{403, ProviderErrorKind::Authentication}, Case{500, ProviderErrorKind::Network}}) {
        SCOPED_TRACE(c.status);
        server_.reply("GET", std::string(kUsagePath), status(c.status));
        const RefreshOutcome outcome = claude->refresh();
        ASSERT_FALSE(outcome.result);
        EXPECT_EQ(outcome.result.error().kind, c.kind);
        EXPECT_FALSE(outcome.result.error().discard_snapshot);
    }
    auto expired = claude->claude_fetch_usage();
    ASSERT_FALSE(expired);
    EXPECT_EQ(expired.error().variant, ClaudeError::RequestFailed);
    server_.reply("GET", std::string(kUsagePath), status(401));
    expired = claude->claude_fetch_usage();
    ASSERT_FALSE(expired);
    EXPECT_EQ(expired.error().variant, ClaudeError::TokenExpired);
}

// A 200 answer of which nothing can be read fails the refresh; it never reads as no limits.
TEST_F(ClaudeProviderTest, AnAnswerWithNothingUsableIsAnInvalidResponse) {
    write_login(login("tok-1"));
    const auto claude = provider();
    for (const char* body : {R"({"five_hour":"37%","seven_day":[],"extra_usage":1})",
                             R"({"usage":{"five_hour":{"utilization":3}}})"}) {
        SCOPED_TRACE(body);
        server_.reply_json("GET", std::string(kUsagePath), body);
        const RefreshOutcome outcome = claude->refresh();
        ASSERT_FALSE(outcome.result);
        EXPECT_EQ(outcome.result.error().kind, ProviderErrorKind::InvalidResponse);
    }
}

TEST_F(ClaudeProviderTest, LoginReplacedDuringTheRequest) {
    for (const bool twice : {false, true}) {
        SCOPED_TRACE(twice);
        write_login(login("tok-1"));
        const auto claude = provider();
        const std::size_t before = server_.request_count();
        int replaced = 0;
        Reply first = status(200, std::string(kUsageBody));
        first.on_arrival = [&](const testing::CapturedRequest&) {
            if (replaced < (twice ? 2 : 1)) {
                ++replaced;
                home_.write(".claude/.credentials.json",
                            login("tok-" + std::to_string(1 + replaced)));
            }
        };
        server_.reply("GET", std::string(kUsagePath), first);
        const RefreshOutcome outcome = claude->refresh();
        EXPECT_EQ(server_.request_count() - before, 2u);
        if (twice) {
            ASSERT_FALSE(outcome.result);
            EXPECT_EQ(outcome.result.error().kind, ProviderErrorKind::Authentication);
            EXPECT_EQ(outcome.result.error().message,
                      "Claude login changed during refresh. Refresh again.");
        } else {
            ASSERT_TRUE(outcome.result) << outcome.result.error().message;
            EXPECT_EQ(server_.requests().back().header("Authorization"), "Bearer tok-2");
        }
        login_text_ = testing::read_file(home_.home.path() / ".claude/.credentials.json");
    }
}

TEST_F(ClaudeProviderTest, AnotherAccountSignedInIsToldBeforeAnyRequest) {
    home_.write(".claude.json", account_state("acct-1"));
    write_login(login("tok-1"));
    server_.reply_json("GET", std::string(kUsagePath), std::string(kUsageBody));
    const auto claude = provider();
    home_.write(".claude.json", account_state("acct-2"));
    const RefreshOutcome outcome = claude->refresh();
    ASSERT_FALSE(outcome.result);
    EXPECT_EQ(outcome.result.error().kind, ProviderErrorKind::Authentication);
    EXPECT_TRUE(outcome.result.error().discard_snapshot);
    EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(ClaudeProviderTest, PauseEscalatesAndHoldsAcrossARestart) {
    home_.write(".claude.json", account_state("acct-1"));
    write_login(login("tok-1"));
    server_.reply_json("GET", std::string(kUsagePath), std::string(kUsageBody));
    auto claude = provider();
    ASSERT_TRUE(claude->refresh().result);

    struct Step {
        std::optional<std::string> retry_after;
        std::int64_t pause_seconds;
        int count;
    };
    const std::vector<Step> steps = {
        {"900", 900, 1},         {"60", 600, 2},          {std::nullopt, 1200, 3},
        {std::nullopt, 2400, 4}, {std::nullopt, 3600, 5}, {std::nullopt, 3600, 5},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.count);
        Reply limited = status(429);
        if (step.retry_after) {
            limited.headers.emplace_back("Retry-After", *step.retry_after);
        }
        server_.reply("GET", std::string(kUsagePath), limited);
        const std::size_t before = server_.request_count();
        const Timestamp answer = clock_->now();
        const RefreshOutcome outcome = claude->refresh();
        ASSERT_TRUE(outcome.result) << outcome.result.error().message;
        EXPECT_EQ(server_.request_count() - before, 1u);
        EXPECT_EQ(outcome.source, SnapshotSource::Cache);
        EXPECT_EQ(outcome.result->quotas.size(), 2u);
        ASSERT_EQ(outcome.result->notices.size(), 1u);
        EXPECT_EQ(outcome.result->notices[0].title, "Live usage paused");
        EXPECT_TRUE(outcome.result->notices[0].message.starts_with(
            "Showing the last successful limits \u00b7 Retrying in about "));
        const auto state = claude->state_copy();
        ASSERT_TRUE(state && state->pause);
        EXPECT_EQ(state->pause->retry_at.seconds, answer.seconds + step.pause_seconds);
        EXPECT_EQ(state->pause->consecutive_limits, step.count);
        EXPECT_FALSE(claude->accepts_cached_snapshot(*outcome.result));

        // Within the pause nothing is asked.
        EXPECT_EQ(claude->refresh().source, SnapshotSource::Cache);
        EXPECT_EQ(server_.request_count() - before, 1u);
        clock_->advance_seconds(step.pause_seconds);
    }

    // One more 429, then a restart during the pause: the stored pause answers without a request.
    server_.reply("GET", std::string(kUsagePath), status(429));
    ASSERT_TRUE(claude->refresh().result);
    claude.reset();
    open_database();
    const std::size_t before = server_.request_count();
    claude = provider();
    const RefreshOutcome restarted = claude->refresh();
    ASSERT_TRUE(restarted.result);
    EXPECT_EQ(restarted.source, SnapshotSource::Cache);
    EXPECT_EQ(server_.request_count(), before);

    // Once the pause ran out a good answer ends it and clears the stored row.
    clock_->advance_seconds(3600);
    server_.reply_json("GET", std::string(kUsagePath), std::string(kUsageBody));
    const RefreshOutcome live = claude->refresh();
    ASSERT_TRUE(live.result);
    EXPECT_EQ(live.source, SnapshotSource::Live);
    EXPECT_FALSE(claude->state_copy()->pause);
    auto stored = storage::storage_load_claude_rate_limit(*storage_, claude_identity_key("acct-1"));
    ASSERT_TRUE(stored);
    EXPECT_FALSE(*stored);
}

TEST_F(ClaudeProviderTest, LimitWithoutIdentityStaysInMemoryUntilTheLoginChanges) {
    write_login(login("tok-1"));
    server_.reply("GET", std::string(kUsagePath), status(429));
    const auto claude = provider();
    const RefreshOutcome first = claude->refresh();
    ASSERT_TRUE(first.result);
    EXPECT_EQ(first.source, SnapshotSource::Cache);
    EXPECT_EQ(first.result->notices.at(0).message, "Retrying in about 5 minutes");
    ASSERT_TRUE(claude->state_copy()->pause);

    write_login(login("tok-2"));
    server_.reply_json("GET", std::string(kUsagePath), std::string(kUsageBody));
    const RefreshOutcome second = claude->refresh();
    ASSERT_TRUE(second.result);
    EXPECT_EQ(second.source, SnapshotSource::Live);
    EXPECT_EQ(server_.request_count(), 2u);
}

TEST_F(ClaudeProviderTest, RegistrationWithoutAccountsGivesTheDefaultCard) {
    const auto list = providers();
    ASSERT_EQ(list.size(), 1u);
    const ProviderDescriptor d = list[0]->descriptor();
    EXPECT_EQ(d.id, "claude");
    EXPECT_EQ(d.display_name, "Claude");
    EXPECT_TRUE(d.fallback_enabled);
    EXPECT_EQ(d.metrics.size(), 9u);
    EXPECT_EQ(list[0]->snapshot_identity(), SnapshotIdentity(storage::SnapshotUntrusted{}));
    EXPECT_FALSE(list[0]->detect_credentials());
    const RefreshOutcome outcome = list[0]->refresh();
    ASSERT_FALSE(outcome.result);
    EXPECT_EQ(outcome.result.error().kind, ProviderErrorKind::Authentication);
}

TEST_F(ClaudeProviderTest, EveryAccountIsACardWithItsOwnLogin) {
    home_.write(".claude.json", account_state("acct-home"));
    write_login(login("tok-home"));
    for (const std::string name : {"work", "play"}) {
        home_.write(".claude-" + name + "/.claude.json", account_state("acct-" + name));
        home_.write(".claude-" + name + "/.credentials.json", login("tok-" + name));
    }
    server_.reply_json("GET", std::string(kUsagePath), std::string(kUsageBody));

    const auto list = providers();
    ASSERT_EQ(list.size(), 3u);
    std::vector<ProviderRegistry::ProviderHandle> handles(list.begin(), list.end());
    const auto registry = build_provider_registry(handles);
    ASSERT_TRUE(registry) << registry.error().debug_form();

    EXPECT_EQ(list[0]->descriptor().id, "claude");
    EXPECT_TRUE(list[0]->descriptor().fallback_enabled);
    std::vector<std::string> sent;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const ProviderDescriptor d = list[i]->descriptor();
        if (i > 0) {
            EXPECT_TRUE(d.id.starts_with("claude@")) << d.id;
            EXPECT_FALSE(d.fallback_enabled);
            EXPECT_EQ(d.metrics[0].id, d.id + ".session");
        }
        const RefreshOutcome outcome = list[i]->refresh();
        ASSERT_TRUE(outcome.result) << outcome.result.error().message;
        EXPECT_EQ(outcome.result->provider_id, d.id);
        EXPECT_TRUE(outcome.identity_key);
        sent.push_back(server_.requests().back().header("Authorization").value_or(""));
    }
    std::ranges::sort(sent);
    EXPECT_EQ(sent,
              (std::vector<std::string>{"Bearer tok-home", "Bearer tok-play", "Bearer tok-work"}));
}

}  // namespace
}  // namespace tallyfern::providers::claude
