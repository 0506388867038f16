#include <gtest/gtest.h>

#include "apikey/apikey_test_support.hpp"
#include "pricing/log_capture.hpp"
#include "providers/kimi/provider.hpp"

namespace tallyfern::providers::kimi {
namespace {

using testing::Reply;

constexpr std::string_view kUsages = "/coding/v1/usages";
constexpr std::string_view kBody = R"({
    "user": {"membership": {"level": "LEVEL_ADVANCED"}},
    "usage": {"limit": "200", "used": "50", "resetTime": "2026-01-05T10:00:00+08:00"},
    "limits": [{"window": {"duration": 300, "timeUnit": "TIME_UNIT_MINUTE"},
                "detail": {"limit": "100", "remaining": "25",
                           "resetTime": "2026-01-01T05:00:00Z"}}]})";

class KimiTest : public ::testing::Test {
  protected:
    std::shared_ptr<KimiProvider> provider() const {
        auto made = new_kimi_provider(bed_.settings());
        EXPECT_TRUE(made);
        return *made;
    }
    void answer(int status, std::string_view body) {
        Reply reply;
        reply.status = status;
        reply.body = std::string(body);
        bed_.server.reply("GET", std::string(kUsages), reply);
    }

    testing::ApiKeyTestBed bed_;
};

TEST_F(KimiTest, UsageSnapshot) {
    testing::LogCapture log;
    bed_.home.write_file(".config/tallyfern/kimi.json", R"({"apiKey": "kimi-1"})");
    answer(200, kBody);
    auto snapshot = provider()->fetch_snapshot();
    ASSERT_TRUE(snapshot) << snapshot.error().message;
    EXPECT_EQ(snapshot->provider_id, "kimi");
    EXPECT_EQ(snapshot->plan, "Advanced");
    ASSERT_EQ(snapshot->quotas.size(), 2u);
    EXPECT_DOUBLE_EQ(snapshot->quotas[0].used_percent, 75);
    EXPECT_DOUBLE_EQ(snapshot->quotas[1].used_percent, 25);
    EXPECT_EQ(snapshot->quotas[1].resets_at, parse_rfc3339("2026-01-05T02:00:00Z").value());
    const auto requests = bed_.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer kimi-1");
    EXPECT_FALSE(requests[0].has_header("Content-Type"));
    EXPECT_TRUE(log.contains("[DEBUG] [http] kimi usages HTTP 200 ("));
}

TEST_F(KimiTest, StatusOutcomes) {
    struct Case {
        int status;
        std::string_view body;
        ProviderErrorKind kind;
        std::string message;
    };
    const std::vector<Case> cases = {
        {401, "{}", ProviderErrorKind::Authentication,
         "The Kimi API key is invalid. Check it in the Kimi Code console."},
        {403, kBody, ProviderErrorKind::Permission, "Kimi request failed (HTTP 403)."},
        {429, "{}", ProviderErrorKind::RateLimited, "Kimi request failed (HTTP 429)."},
        {500, "{}", ProviderErrorKind::InvalidResponse, "Kimi request failed (HTTP 500)."},
        {200, "<html><body>maintenance</body></html>", ProviderErrorKind::InvalidResponse,
         "Kimi usage data is temporarily unavailable."},
        {200, R"({"usage": {}, "limits": []})", ProviderErrorKind::InvalidResponse,
         "Kimi usage data is temporarily unavailable."},
    };
    bed_.environment->set("KIMI_API_KEY", "kimi-2");
    const auto kimi = provider();
    for (const Case& c : cases) {
        answer(c.status, c.body);
        auto fetched = kimi->fetch_snapshot();
        ASSERT_FALSE(fetched) << c.status;
        EXPECT_EQ(fetched.error().kind, c.kind) << c.status;
        EXPECT_EQ(fetched.error().message, c.message);
        EXPECT_FALSE(fetched.error().discard_snapshot);
    }
}

TEST_F(KimiTest, KeyProblemsSendNothing) {
    const auto kimi = provider();
    auto missing = kimi->fetch_snapshot();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Add a Kimi API key in Customize or set KIMI_API_KEY.");
    bed_.environment->set("KIMI_API_KEY", "kimi\rkey");
    auto control = kimi->fetch_snapshot();
    ASSERT_FALSE(control);
    EXPECT_EQ(control.error().kind, ProviderErrorKind::Authentication);
    EXPECT_EQ(control.error().message,
              "The Kimi API key is invalid. Check it in the Kimi Code console.");
    bed_.environment->unset("KIMI_API_KEY");
    bed_.credentials->set_unavailable(true);
    EXPECT_EQ(kimi->fetch_snapshot().error().message,
              "The Kimi API key could not be read or updated.");
    EXPECT_EQ(bed_.server.request_count(), 0u);
}

TEST_F(KimiTest, FailingStoreFallsBackToTheEnvironmentKey) {
    testing::LogCapture log;
    bed_.environment->set("KIMI_API_KEY", "kimi-env");
    bed_.credentials->set_unavailable(true);
    answer(200, kBody);
    ASSERT_TRUE(provider()->fetch_snapshot());
    EXPECT_EQ(bed_.server.requests().at(0).header("Authorization"), "Bearer kimi-env");
    EXPECT_TRUE(
        log.contains("[WARN] [auth:kimi] system credential store unavailable; using "
                     "external API key source"));
}

TEST_F(KimiTest, SaveAndClear) {
    testing::LogCapture log;
    const auto kimi = provider();
    ASSERT_TRUE(kimi->save_api_key(" kimi-saved "));
    EXPECT_EQ(bed_.saved_key("kimi"), "kimi-saved");
    EXPECT_EQ(kimi->save_api_key("\n").error().message,
              "Add a Kimi API key in Customize or set KIMI_API_KEY.");
    ASSERT_TRUE(kimi->clear_api_key());
    bed_.credentials->set_unavailable(true);
    EXPECT_EQ(kimi->save_api_key("k").error().kind, ProviderErrorKind::CredentialStorage);
    EXPECT_EQ(kimi->clear_api_key().error().kind, ProviderErrorKind::CredentialStorage);
    EXPECT_TRUE(log.contains("[WARN] [auth:kimi] system credential store write failed"));
    EXPECT_TRUE(log.contains("[WARN] [auth:kimi] system credential store delete failed"));
}

TEST_F(KimiTest, ProviderSurface) {
    testing::expect_api_key_surface(provider(), bed_, "kimi", "KIMI_API_KEY");
    const ProviderDescriptor descriptor = kimi_descriptor();
    ASSERT_EQ(descriptor.links.size(), 2u);
    EXPECT_EQ(descriptor.links[0].url, descriptor.links[1].url);
    EXPECT_EQ(descriptor.links[1].label, "API Keys");
    ASSERT_EQ(descriptor.metrics.size(), 2u);
    EXPECT_EQ(descriptor.metrics[1].id, "kimi.weekly");
}

}  // namespace
}  // namespace tallyfern::providers::kimi
