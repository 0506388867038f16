#include <gtest/gtest.h>

#include "apikey/apikey_test_support.hpp"
#include "providers/kimi/provider.hpp"
#include "providers/minimax/provider.hpp"
#include "providers/openrouter/provider.hpp"
#include "providers/registry.hpp"
#include "providers/zai/provider.hpp"

namespace tallyfern::providers {
namespace {

// The one provider enabled when nothing is detected, which every registry needs.
class FallbackProvider final : public UsageProvider {
  public:
    ProviderDescriptor descriptor() const override {
        ProviderDescriptor d;
        d.id = "claude";
        d.display_name = "Claude";
        d.short_name = "C";
        d.fallback_enabled = true;
        d.metrics = {metric_descriptor_new("claude.session", "Session",
                                           QuotaSource{"session", true}, true, true,
                                           MetricSection::AlwaysVisible, true, "S", std::nullopt)};
        return d;
    }
    bool detect_credentials() const override { return false; }
    std::expected<ProviderSnapshot, ProviderError> fetch_snapshot() const override {
        return std::unexpected(ProviderError{ProviderErrorKind::Internal, "unused", false});
    }
    RefreshOutcome refresh() const override { return plain_refresh(*this); }
};

std::vector<ProviderRegistry::ProviderHandle> api_key_providers(
    const apikey::ApiKeyProviderSettings& settings) {
    return {*openrouter::new_openrouter_provider(settings), zai::new_zai_provider(settings),
            *kimi::new_kimi_provider(settings), *minimax::new_minimax_provider(settings)};
}

TEST(ApiKeyProviders, DescriptorsPassTheRegistry) {
    testing::ApiKeyTestBed bed;
    auto providers = api_key_providers(bed.settings());
    providers.insert(providers.begin(), std::make_shared<FallbackProvider>());
    auto registry = build_provider_registry(std::move(providers));
    ASSERT_TRUE(registry) << registry.error().display_text();
    EXPECT_EQ((*registry)->api_key_provider_ids(),
              (std::vector<std::string>{"openrouter", "zai", "kimi", "minimax"}));
    for (const char* metric :
         {"openrouter.balance", "zai.webSearches", "kimi.weekly", "minimax.session"}) {
        EXPECT_NE(registry_find_metric(**registry, metric), nullptr) << metric;
    }
}

TEST(ApiKeyProviders, DetectionSendsNoRequest) {
    testing::ApiKeyTestBed bed;
    for (const char* variable :
         {"OPENROUTER_API_KEY", "ZAI_API_KEY", "KIMI_API_KEY", "MINIMAX_API_KEY"}) {
        bed.environment->set(variable, "not-a-valid-key");
    }
    for (const auto& provider : api_key_providers(bed.settings())) {
        EXPECT_TRUE(provider->detect_credentials()) << provider->descriptor().id;
        EXPECT_FALSE(provider->accepts_cached_snapshot(ProviderSnapshot{}));
        EXPECT_TRUE(std::holds_alternative<SnapshotNotTracked>(provider->snapshot_identity()));
        EXPECT_FALSE(provider->account_identity());
    }
    EXPECT_EQ(bed.server.request_count(), 0u);
}

}  // namespace
}  // namespace tallyfern::providers
