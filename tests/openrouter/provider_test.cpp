#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "apikey/apikey_test_support.hpp"
#include "pricing/log_capture.hpp"
#include "providers/openrouter/provider.hpp"

namespace tallyfern::providers::openrouter {
namespace {

using testing::Reply;

constexpr std::string_view kCredits = "/api/v1/credits";
constexpr std::string_view kKey = "/api/v1/key";

Reply status_reply(int status, std::string body = "{}") {
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

class OpenRouterTest : public ::testing::Test {
  protected:
    std::shared_ptr<OpenRouterProvider> provider() const {
        auto made = new_openrouter_provider(bed_.settings());
        EXPECT_TRUE(made);
        return *made;
    }
    std::expected<ProviderSnapshot, OpenRouterError> fetch(const OpenRouterClient& client) const {
        const auto store = *settings::api_key_store_for_provider(
            "openrouter", settings::ApiKeySources{bed_.credentials, bed_.environment});
        return openrouter_fetch_snapshot(client, store, *bed_.clock);
    }
    OpenRouterClient client() const {
        auto made = openrouter_client_new(bed_.settings());
        EXPECT_TRUE(made);
        return std::move(*made);
    }

    testing::ApiKeyTestBed bed_;
};

TEST_F(OpenRouterTest, RefusedKeyRequestLeavesTheCreditsShown) {
    bed_.environment->set("OPENROUTER_API_KEY", " sk-or-1 ");
    bed_.server.reply_json("GET", std::string(kCredits),
                           R"({"data": {"total_credits": 10, "total_usage": 2.5}})");
    bed_.server.reply("GET", std::string(kKey), status_reply(403));
    auto snapshot = provider()->fetch_snapshot();
    ASSERT_TRUE(snapshot) << snapshot.error().message;
    EXPECT_EQ(snapshot->provider_id, "openrouter");
    ASSERT_EQ(snapshot->quotas.size(), 1u);
    EXPECT_EQ(snapshot->quotas[0].id, "credits");
    EXPECT_DOUBLE_EQ(snapshot->quotas[0].used_percent, 25);
    ASSERT_EQ(snapshot->value_metrics.size(), 1u);
    EXPECT_EQ(snapshot->value_metrics[0].id, "balance");
    EXPECT_DOUBLE_EQ(snapshot->value_metrics[0].values.at(0).number, 7.5);
    EXPECT_FALSE(snapshot->plan);
    EXPECT_TRUE(snapshot->notices.empty());
    EXPECT_TRUE(snapshot->warnings.empty());
    EXPECT_EQ(snapshot->refreshed_at, bed_.clock->now());
    for (const auto& request : bed_.server.requests()) {
        EXPECT_EQ(request.header("Authorization"), "Bearer sk-or-1") << request.path;
    }
}

// The credits answer waits until the key request has arrived: a fetch that sent them one after
// the other would never get its credits.
TEST_F(OpenRouterTest, BothRequestsAreInFlightAtOnce) {
    std::mutex mutex;
    std::condition_variable arrived_cv;
    bool key_arrived = false;
    bool credits_waited = false;
    Reply key = status_reply(200, R"({"data": {"usage_daily": 1, "usage_weekly": 2,
        "usage_monthly": 3, "limit": 20, "usage": 5, "is_free_tier": false}})");
    key.on_arrival = [&](const testing::CapturedRequest&) {
        std::lock_guard lock(mutex);
        key_arrived = true;
        arrived_cv.notify_all();
    };
    Reply credits = status_reply(200, R"({"data": {"total_credits": 10, "total_usage": 4}})");
    credits.on_arrival = [&](const testing::CapturedRequest&) {
        std::unique_lock lock(mutex);
        // The bound only keeps a broken fetch from hanging the test.
        credits_waited =
            arrived_cv.wait_for(lock, std::chrono::seconds(60), [&] { return key_arrived; });
    };
    bed_.server.reply("GET", std::string(kKey), key);
    bed_.server.reply("GET", std::string(kCredits), credits);
    bed_.save_key("openrouter", "sk-or-2");

    auto snapshot = provider()->fetch_snapshot();
    ASSERT_TRUE(snapshot) << snapshot.error().message;
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(credits_waited);
    }
    std::vector<std::string> quotas;
    for (const auto& window : snapshot->quotas) {
        quotas.push_back(window.id);
    }
    std::vector<std::string> values;
    for (const auto& metric : snapshot->value_metrics) {
        values.push_back(metric.id);
    }
    EXPECT_EQ(quotas, (std::vector<std::string>{"credits", "keyLimit"}));
    EXPECT_EQ(values, (std::vector<std::string>{"balance", "today", "week", "month"}));
    EXPECT_EQ(snapshot->plan, "Pay as you go");
    EXPECT_EQ(bed_.server.request_count(), 2u);
}

TEST_F(OpenRouterTest, ErrorOrderWhenNothingIsShown) {
    struct Case {
        const char* name;
        Reply credits;
        Reply key;
        OpenRouterError::Variant variant;
        std::uint16_t status = 0;
    };
    const std::vector<Case> cases = {
        {"both refused", status_reply(401), status_reply(401), OpenRouterError::InvalidKey},
        {"401 and 403", status_reply(403), status_reply(401), OpenRouterError::InvalidKey},
        {"credits failed first", status_reply(500), status_reply(429), OpenRouterError::Http, 500},
        {"credits without data", status_reply(200, R"({"x": 1})"), status_reply(429),
         OpenRouterError::Unavailable},
        {"credits refused, key http", status_reply(401), status_reply(502), OpenRouterError::Http,
         502},
        {"one refusal only", status_reply(401), status_reply(200, R"({"data": {}})"),
         OpenRouterError::Unavailable},
        {"neither has data", status_reply(200, "{}"), status_reply(200, "<html>"),
         OpenRouterError::Unavailable},
        {"data without readable numbers", status_reply(200, R"({"data": {"total_usage": " 1"}})"),
         status_reply(200, R"({"data": {"usage_daily": "inf"}})"), OpenRouterError::Unavailable},
    };
    bed_.environment->set("OPENROUTER_KEY", "sk-or-3");
    const auto or_client = client();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bed_.server.reply("GET", std::string(kCredits), c.credits);
        bed_.server.reply("GET", std::string(kKey), c.key);
        auto result = fetch(or_client);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().variant, c.variant);
        EXPECT_EQ(result.error().status, c.status);
    }
    bed_.server.reply("GET", std::string(kCredits), status_reply(401));
    bed_.server.reply("GET", std::string(kKey), status_reply(403));
    const auto refused = provider()->fetch_snapshot();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ProviderErrorKind::Authentication);
    bed_.server.reply("GET", std::string(kCredits), status_reply(429));
    EXPECT_EQ(provider()->fetch_snapshot().error().kind, ProviderErrorKind::RateLimited);
}

TEST_F(OpenRouterTest, CreditsWithoutAnswerIsNetworkEvenWhenTheKeyAnswers) {
    testing::LogCapture log;
    testing::RawServer silent("");
    bed_.environment->set("OPENROUTER_API_KEY", "sk-or-4");
    bed_.server.reply_json("GET", std::string(kKey), R"({"data": {}})");
    OpenRouterClient or_client = client();
    or_client.credits_url =
        "https://127.0.0.1:" + std::to_string(silent.port()) + "/api/v1/credits";
    auto result = fetch(or_client);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().variant, OpenRouterError::Network);
    EXPECT_EQ(provider_error_from_openrouter(result.error()).kind, ProviderErrorKind::Network);
    EXPECT_TRUE(log.contains("[WARN] [http] openrouter credits request failed (transport)"));
    EXPECT_TRUE(log.contains("[DEBUG] [http] openrouter key HTTP 200 ("));
}

TEST_F(OpenRouterTest, KeyProblemsSendNothing) {
    const auto openrouter = provider();
    auto missing = openrouter->fetch_snapshot();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Add an OpenRouter API key in Customize to view usage.");
    EXPECT_EQ(missing.error().kind, ProviderErrorKind::Authentication);

    bed_.home.write_file(".config/openrouter/key.json", "sk-or-line-one\nsk-or-line-two\n");
    EXPECT_TRUE(openrouter->detect_credentials());
    auto two_lines = openrouter->fetch_snapshot();
    ASSERT_FALSE(two_lines);
    EXPECT_TRUE(two_lines.error().message.starts_with("The OpenRouter API key is invalid."));
    EXPECT_EQ(two_lines.error().kind, ProviderErrorKind::Authentication);

    std::filesystem::remove(bed_.home.path() / ".config/openrouter/key.json");
    bed_.credentials->set_unavailable(true);
    auto storage = openrouter->fetch_snapshot();
    ASSERT_FALSE(storage);
    EXPECT_EQ(storage.error().message, "The OpenRouter API key could not be read or updated.");
    EXPECT_EQ(storage.error().kind, ProviderErrorKind::CredentialStorage);
    EXPECT_FALSE(storage.error().discard_snapshot);
    EXPECT_EQ(bed_.server.request_count(), 0u);
}

TEST_F(OpenRouterTest, SaveAndClearLogNothing) {
    testing::LogCapture log;
    const auto openrouter = provider();
    ASSERT_TRUE(openrouter->save_api_key("  sk-or-saved \n"));
    EXPECT_EQ(bed_.saved_key("openrouter"), "sk-or-saved");
    EXPECT_EQ(testing::status_of(openrouter->api_key_state()), ApiKeyStatus::Saved);

    auto blank = openrouter->save_api_key("   ");
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().kind, ProviderErrorKind::CredentialStorage);
    EXPECT_EQ(blank.error().message, "The OpenRouter API key could not be read or updated.");
    EXPECT_EQ(bed_.saved_key("openrouter"), "sk-or-saved") << "a blank key stores nothing";

    ASSERT_TRUE(openrouter->clear_api_key());
    ASSERT_TRUE(openrouter->clear_api_key()) << "nothing saved is no failure";
    EXPECT_EQ(bed_.saved_key("openrouter"), "<none>");

    bed_.credentials->set_unavailable(true);
    EXPECT_EQ(openrouter->save_api_key("sk").error().kind, ProviderErrorKind::CredentialStorage);
    EXPECT_EQ(openrouter->clear_api_key().error().kind, ProviderErrorKind::CredentialStorage);
    EXPECT_FALSE(log.contains("credential store")) << log.text();
}

TEST_F(OpenRouterTest, ProviderSurface) {
    testing::expect_api_key_surface(provider(), bed_, "openrouter", "OPENROUTER_API_KEY");
    const ProviderDescriptor descriptor = openrouter_descriptor();
    EXPECT_EQ(descriptor.display_name, "OpenRouter");
    EXPECT_EQ(descriptor.short_name, "OR");
    ASSERT_EQ(descriptor.links.size(), 2u);
    EXPECT_EQ(descriptor.links[0].url, "https://openrouter.ai/activity");
    EXPECT_EQ(descriptor.links[1].url, "https://openrouter.ai/settings/credits");
    ASSERT_EQ(descriptor.metrics.size(), 6u);
    EXPECT_EQ(descriptor.metrics[5].id, "openrouter.keyLimit");
    EXPECT_EQ(descriptor.metrics[5].tray->short_label, "K");
}

}  // namespace
}  // namespace tallyfern::providers::openrouter
