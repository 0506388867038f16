#include <gtest/gtest.h>

#include "apikey/apikey_test_support.hpp"
#include "pricing/log_capture.hpp"
#include "providers/minimax/provider.hpp"

namespace tallyfern::providers::minimax {
namespace {

using testing::Reply;

constexpr std::string_view kRemains = "/v1/token_plan/remains";
constexpr std::string_view kBody = R"({"base_resp": {"status_code": 0, "status_msg": "success"},
    "model_remains": [{"model_name": "general", "current_interval_remaining_percent": 40,
        "start_time": 1700000000000, "end_time": 1700018000000,
        "current_weekly_remaining_percent": "75", "weekly_start_time": 1700000000000,
        "weekly_end_time": 1700604800000}]})";

class MiniMaxTest : public ::testing::Test {
  protected:
    std::shared_ptr<MiniMaxProvider> provider() const {
        auto made = new_minimax_provider(bed_.settings());
        EXPECT_TRUE(made);
        return *made;
    }
    void answer(int status, std::string_view body) {
        Reply reply;
        reply.status = status;
        reply.body = std::string(body);
        bed_.server.reply("GET", std::string(kRemains), reply);
    }

    testing::ApiKeyTestBed bed_;
};

TEST_F(MiniMaxTest, TokenPlanSnapshot) {
    testing::LogCapture log;
    bed_.environment->set("MINIMAX_API_KEY", "mm-1");
    answer(200, kBody);
    auto snapshot = provider()->fetch_snapshot();
    ASSERT_TRUE(snapshot) << snapshot.error().message;
    EXPECT_EQ(snapshot->provider_id, "minimax");
    EXPECT_EQ(snapshot->plan, "Token Plan");
    ASSERT_EQ(snapshot->quotas.size(), 2u);
    EXPECT_EQ(snapshot->quotas[0].id, "session");
    EXPECT_DOUBLE_EQ(snapshot->quotas[0].used_percent, 60);
    EXPECT_EQ(snapshot->quotas[0].period_seconds, 18'000u);
    EXPECT_EQ(snapshot->quotas[1].id, "weekly");
    EXPECT_DOUBLE_EQ(snapshot->quotas[1].used_percent, 25);
    EXPECT_EQ(snapshot->quotas[1].period_seconds, 604'800u);
    EXPECT_EQ(snapshot->quotas[1].resets_at, Timestamp::from_unix_millis(1'700'604'800'000));
    const auto requests = bed_.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer mm-1");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
    EXPECT_TRUE(log.contains("[DEBUG] [http] minimax token_plan HTTP 200 ("));
}

TEST_F(MiniMaxTest, Outcomes) {
    struct Case {
        int status;
        std::string_view body;
        ProviderErrorKind kind;
        std::string message_start;
    };
    const std::vector<Case> cases = {
        {401, "{}", ProviderErrorKind::Authentication, "The MiniMax API key is invalid."},
        {403, "{}", ProviderErrorKind::Authentication, "The MiniMax API key is invalid."},
        {429, "{}", ProviderErrorKind::RateLimited, "MiniMax request failed (HTTP 429)."},
        {502, "{}", ProviderErrorKind::InvalidResponse, "MiniMax request failed (HTTP 502)."},
        {200, R"({"base_resp": {"status_code": 1004, "status_msg": "No Token Plan"}})",
         ProviderErrorKind::Permission, "No active MiniMax token plan."},
        {200, R"({"base_resp": {"status_code": 1004}})", ProviderErrorKind::InvalidResponse,
         "MiniMax usage data is temporarily unavailable."},
        {200, "not json", ProviderErrorKind::InvalidResponse,
         "MiniMax usage data is temporarily unavailable."},
    };
    bed_.environment->set("MINIMAX_API_KEY", "mm-2");
    const auto minimax = provider();
    for (const Case& c : cases) {
        answer(c.status, c.body);
        auto fetched = minimax->fetch_snapshot();
        ASSERT_FALSE(fetched) << c.status << " " << c.body;
        EXPECT_EQ(fetched.error().kind, c.kind) << c.body;
        EXPECT_TRUE(fetched.error().message.starts_with(c.message_start))
            << fetched.error().message;
    }
}

TEST_F(MiniMaxTest, KeyProblemsSendNothing) {
    const auto minimax = provider();
    EXPECT_EQ(minimax->fetch_snapshot().error().message,
              "Add a MiniMax API key in Customize or set MINIMAX_API_KEY.");
    bed_.home.write_file(".config/tallyfern/minimax.json", "{\"key\": \"mm\\u0000x\"}");
    auto control = minimax->fetch_snapshot();
    ASSERT_FALSE(control);
    EXPECT_TRUE(control.error().message.starts_with("The MiniMax API key is invalid."));
    EXPECT_EQ(bed_.server.request_count(), 0u);
}

TEST_F(MiniMaxTest, SaveAndClear) {
    testing::LogCapture log;
    const auto minimax = provider();
    ASSERT_TRUE(minimax->save_api_key("  mm-saved\t"));
    EXPECT_EQ(bed_.saved_key("minimax"), "mm-saved");
    EXPECT_EQ(testing::status_of(minimax->api_key_state()), ApiKeyStatus::Saved);
    EXPECT_EQ(minimax->save_api_key("").error().kind, ProviderErrorKind::Authentication);
    ASSERT_TRUE(minimax->clear_api_key());
    EXPECT_EQ(testing::status_of(minimax->api_key_state()), ApiKeyStatus::NotSet);
    bed_.credentials->set_unavailable(true);
    EXPECT_EQ(minimax->save_api_key("k").error().message,
              "The MiniMax API key could not be read or updated.");
    EXPECT_EQ(minimax->clear_api_key().error().kind, ProviderErrorKind::CredentialStorage);
    EXPECT_TRUE(log.contains("[WARN] [auth:minimax] system credential store write failed"));
    EXPECT_TRUE(log.contains("[WARN] [auth:minimax] system credential store delete failed"));
}

TEST_F(MiniMaxTest, ProviderSurface) {
    testing::expect_api_key_surface(provider(), bed_, "minimax", "MINIMAX_API_KEY");
    const ProviderDescriptor descriptor = minimax_descriptor();
    EXPECT_EQ(descriptor.display_name, "MiniMax");
    ASSERT_EQ(descriptor.links.size(), 2u);
    EXPECT_TRUE(descriptor.links[0].url.ends_with("/console/plan"));
    EXPECT_TRUE(descriptor.links[1].url.ends_with("/console/access"));
}

}  // namespace
}  // namespace tallyfern::providers::minimax
