#include <gtest/gtest.h>

#include "apikey/apikey_test_support.hpp"
#include "pricing/log_capture.hpp"
#include "providers/zai/provider.hpp"

namespace tallyfern::providers::zai {
namespace {

using testing::Reply;

constexpr std::string_view kQuota = "/api/monitor/usage/quota/limit";
constexpr std::string_view kSubscription = "/api/biz/subscription/list";
constexpr std::string_view kQuotaBody = R"({"code": 200, "msg": "ok", "success": true,
    "data": {"limits": [
        {"type": "TOKENS_LIMIT", "unit": 3, "number": 5, "percentage": 12,
         "nextResetTime": 1700000000000},
        {"type": "TIME_LIMIT", "unit": 5, "number": 1, "usage": 100, "currentValue": 30}]}})";
constexpr std::string_view kSubscriptionBody = R"({"data": [{"productName": "GLM Coding Lite"}]})";

Reply status_reply(int status, std::string_view body = "{}") {
    Reply reply;
    reply.status = status;
    reply.body = std::string(body);
    return reply;
}

TEST(ZaiRegion, ReadFromTheEnvironment) {
    struct Case {
        std::optional<std::string> value;
        std::optional<ZaiRegion> region;
    };
    const std::vector<Case> cases = {
        {std::nullopt, ZaiRegion::Global},
        {"", ZaiRegion::Global},
        {"  ", ZaiRegion::Global},
        {"global", ZaiRegion::Global},
        {" GloBal\n", ZaiRegion::Global},
        {"cn", ZaiRegion::China},
        {" CN ", ZaiRegion::China},
        {"\xff", ZaiRegion::Global},
        {"china", std::nullopt},
        {"c n", std::nullopt},
        {"us", std::nullopt},
    };
    for (const Case& c : cases) {
        testing::FakeEnvironment environment;
        if (c.value) {
            environment.set(std::string(kRegionVariable), *c.value);
        }
        EXPECT_EQ(zai_region_from(environment), c.region) << c.value.value_or("<unset>");
    }
}

class ZaiTest : public ::testing::Test {
  protected:
    std::shared_ptr<ZaiProvider> provider() const { return new_zai_provider(bed_.settings()); }

    testing::ApiKeyTestBed bed_;
};

TEST_F(ZaiTest, GlobalServiceSnapshot) {
    bed_.environment->set("GLM_API_KEY", "glm-1");
    bed_.server.reply_json("GET", std::string(kQuota), std::string(kQuotaBody));
    bed_.server.reply_json("GET", std::string(kSubscription), std::string(kSubscriptionBody));
    auto snapshot = provider()->fetch_snapshot();
    ASSERT_TRUE(snapshot) << snapshot.error().message;
    EXPECT_EQ(snapshot->provider_id, "zai");
    EXPECT_EQ(snapshot->plan, "GLM Coding Lite");
    ASSERT_EQ(snapshot->quotas.size(), 2u);
    EXPECT_EQ(snapshot->quotas[0].id, "session");
    EXPECT_EQ(snapshot->quotas[0].period_seconds, 18'000u);
    EXPECT_EQ(snapshot->quotas[1].id, "webSearches");
    EXPECT_TRUE(snapshot->value_metrics.empty());
    const auto requests = bed_.server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, kQuota);
    EXPECT_EQ(requests[1].path, kSubscription);
    for (const auto& request : requests) {
        EXPECT_EQ(request.header("Authorization"), "Bearer glm-1");
    }
}

TEST_F(ZaiTest, ChinaServiceTakesTheKeyAlone) {
    bed_.environment->set("TALLYFERN_ZAI_REGION", " CN ");
    bed_.environment->set("ZAI_API_KEY", "cn-key");
    bed_.server.reply_json("GET", std::string(kQuota), std::string(kQuotaBody));
    bed_.server.reply_json("GET", std::string(kSubscription), std::string(kSubscriptionBody));
    auto settings = bed_.settings();
    settings.hosts.zai_global_api = "https://127.0.0.1:1";  // never asked
    auto snapshot = new_zai_provider(settings)->fetch_snapshot();
    ASSERT_TRUE(snapshot) << snapshot.error().message;
    for (const auto& request : bed_.server.requests()) {
        EXPECT_EQ(request.header("Authorization"), "cn-key") << request.path;
    }
}

TEST_F(ZaiTest, RegionIsReadOnceAndReportedAfterTheKey) {
    bed_.environment->set("TALLYFERN_ZAI_REGION", "china");
    const auto zai = provider();
    bed_.environment->set("TALLYFERN_ZAI_REGION", "cn");  // takes effect at the next start only
    auto missing = zai->fetch_snapshot();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message,
              "Add a Z.ai API key in Customize, set ZAI_API_KEY, or configure "
              "~/.config/tallyfern/zai.json.");
    bed_.home.write_file(".config/zai/key.json", R"({"api_key": " zk "})");
    auto region = zai->fetch_snapshot();
    ASSERT_FALSE(region);
    EXPECT_EQ(region.error().message,
              "Set TALLYFERN_ZAI_REGION to global or cn and restart Tallyfern.");
    EXPECT_EQ(region.error().kind, ProviderErrorKind::LocalData);
    EXPECT_EQ(bed_.server.request_count(), 0u);
}

TEST_F(ZaiTest, QuotaOutcomes) {
    constexpr std::string_view kNoPlan =
        R"({"code": 1309, "success": false, "msg": "Your CODING PLAN has expired"})";
    struct Case {
        const char* name;
        Reply quota;
        Reply subscription;
        std::optional<ZaiError::Variant> error;  // none: a snapshot
        std::optional<std::string> plan = std::nullopt;
        std::size_t requests = 2;
    };
    const std::vector<Case> cases = {
        {"no active plan", status_reply(200, kNoPlan), status_reply(200), ZaiError::NoActivePlan,
         std::nullopt, 1},
        {"refused before the envelope", status_reply(403, kNoPlan), status_reply(200),
         ZaiError::KeyInvalidInRegion, std::nullopt, 1},
        {"401", status_reply(401), status_reply(200), ZaiError::KeyInvalidInRegion, std::nullopt,
         1},
        {"rate limited", status_reply(429), status_reply(200), ZaiError::Http, std::nullopt, 1},
        {"other failure without data", status_reply(200, R"({"success": false, "msg": "busy"})"),
         status_reply(200, kSubscriptionBody), ZaiError::Unavailable},
        {"not JSON", status_reply(200, "<html>"), status_reply(200), ZaiError::Unavailable},
        {"no limits, a plan", status_reply(200, R"({"data": {"limits": []}})"),
         status_reply(200, kSubscriptionBody), std::nullopt, "GLM Coding Lite"},
        {"subscription failed", status_reply(200, kQuotaBody), status_reply(500, kSubscriptionBody),
         std::nullopt},
        {"subscription not JSON", status_reply(200, kQuotaBody), status_reply(200, "oops"),
         std::nullopt},
    };
    bed_.environment->set("ZAI_API_KEY", "zk");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ApiKeyTestBed bed;
        bed.environment->set("ZAI_API_KEY", "zk");
        bed.server.reply("GET", std::string(kQuota), c.quota);
        bed.server.reply("GET", std::string(kSubscription), c.subscription);
        const auto fetched = zai_fetch_snapshot(
            zai_client_new(bed.settings()),
            *settings::api_key_store_for_provider("zai", bed.settings().sources), *bed.clock);
        EXPECT_EQ(bed.server.request_count(), c.requests);
        if (c.error) {
            ASSERT_FALSE(fetched);
            EXPECT_EQ(fetched.error().variant, *c.error);
            continue;
        }
        ASSERT_TRUE(fetched);
        EXPECT_EQ(fetched->plan, c.plan);
    }
    bed_.server.reply("GET", std::string(kQuota), status_reply(429));
    auto limited = provider()->fetch_snapshot();
    ASSERT_FALSE(limited);
    EXPECT_EQ(limited.error().message, "Z.ai request failed (HTTP 429).");
    EXPECT_EQ(limited.error().kind, ProviderErrorKind::RateLimited);
    bed_.server.reply("GET", std::string(kQuota), status_reply(200, kNoPlan));
    EXPECT_EQ(provider()->fetch_snapshot().error().kind, ProviderErrorKind::Permission);
}

TEST_F(ZaiTest, KeyWithAControlCharacterIsRefusedUnsent) {
    bed_.home.write_file(".config/tallyfern/zai.json", "zk-first\nzk-second");
    auto fetched = provider()->fetch_snapshot();
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().message,
              "The GLM Coding Plan API key is invalid in this region. Check your key and selected "
              "region.");
    EXPECT_EQ(bed_.server.request_count(), 0u);
}

TEST_F(ZaiTest, SaveAndClear) {
    testing::LogCapture log;
    const auto zai = provider();
    ASSERT_TRUE(zai->save_api_key("\t zk-saved  "));
    EXPECT_EQ(bed_.saved_key("zai"), "zk-saved");
    auto blank = zai->save_api_key("  ");
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().kind, ProviderErrorKind::Authentication) << "MissingKey";
    EXPECT_EQ(bed_.saved_key("zai"), "zk-saved");
    ASSERT_TRUE(zai->clear_api_key());
    EXPECT_EQ(bed_.saved_key("zai"), "<none>");

    bed_.credentials->set_unavailable(true);
    auto write = zai->save_api_key("zk");
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error().message, "The Z.ai API key could not be read or updated.");
    EXPECT_TRUE(log.contains("[WARN] [auth:zai] system credential store write failed"));
    EXPECT_EQ(zai->clear_api_key().error().kind, ProviderErrorKind::CredentialStorage);
    EXPECT_TRUE(log.contains("[WARN] [auth:zai] system credential store delete failed"));
    EXPECT_FALSE(log.contains("Windows Credential Manager")) << "the store's message stays out";
}

TEST_F(ZaiTest, ProviderSurface) {
    testing::expect_api_key_surface(provider(), bed_, "zai", "ZAI_API_KEY");
    const ProviderDescriptor descriptor = zai_descriptor();
    EXPECT_EQ(descriptor.display_name, "Z.ai");
    ASSERT_EQ(descriptor.links.size(), 2u);
    EXPECT_EQ(descriptor.links[0].label, "Dashboard");
    EXPECT_EQ(descriptor.links[1].url, "https://z.ai/manage-apikey/apikey-list");
    ASSERT_EQ(descriptor.metrics.size(), 3u);
    EXPECT_EQ(descriptor.metrics[2].tray->short_label, "Search");
    EXPECT_EQ(descriptor.metrics[2].default_section, MetricSection::OnDemand);
}

}  // namespace
}  // namespace tallyfern::providers::zai
