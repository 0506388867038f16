#pragma once

// Providers defined for the tests: a descriptor and answers set by the test.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/descriptor.hpp"
#include "model/snapshot.hpp"
#include "providers/usage_provider.hpp"

namespace tallyfern::testing {

// A metric with a quota source; pinned ones carry a tray label.
inline MetricDescriptor quota_metric(std::string id, std::string source_id, bool pinned = false) {
    return metric_descriptor_new(id, "Session", QuotaSource{std::move(source_id), true}, true, true,
                                 MetricSection::AlwaysVisible, pinned, "S", std::nullopt);
}

inline MetricDescriptor plain_metric(std::string id, MetricSource source) {
    return metric_descriptor_new(id, "Row", std::move(source), false, true,
                                 MetricSection::AlwaysVisible, false, std::nullopt, std::nullopt);
}

// A descriptor that passes every registry rule: one pinnable, always-visible quota metric.
inline ProviderDescriptor valid_descriptor(const std::string& id) {
    ProviderDescriptor d;
    d.id = id;
    d.display_name = "Provider " + id;
    d.short_name = "P";
    d.fallback_enabled = true;
    d.metrics.push_back(quota_metric(id + ".session", "session"));
    return d;
}

class TestProvider final : public providers::UsageProvider {
  public:
    explicit TestProvider(ProviderDescriptor descriptor) : descriptor_(std::move(descriptor)) {}

    ProviderDescriptor descriptor() const override { return descriptor_; }
    bool detect_credentials() const override { return true; }
    std::expected<ProviderSnapshot, ProviderError> fetch_snapshot() const override {
        return fetch_result;
    }
    providers::RefreshOutcome refresh() const override { return providers::plain_refresh(*this); }
    bool accepts_cached_snapshot(const ProviderSnapshot&) const override { return accepts_cached; }
    providers::SnapshotIdentity snapshot_identity() const override { return identity; }
    bool supports_account_entries() const override { return account_entries; }
    bool accepts_api_key() const override { return api_key; }
    std::optional<std::string> account_identity() const override { return account; }

    // Set before the provider is shared.
    std::expected<ProviderSnapshot, ProviderError> fetch_result =
        std::unexpected(ProviderError{ProviderErrorKind::Network, "unset", false});
    bool accepts_cached = false;
    providers::SnapshotIdentity identity = providers::SnapshotNotTracked{};
    bool account_entries = false;
    bool api_key = false;
    std::optional<std::string> account;

  private:
    ProviderDescriptor descriptor_;
};

inline std::shared_ptr<TestProvider> test_provider(ProviderDescriptor descriptor) {
    return std::make_shared<TestProvider>(std::move(descriptor));
}

}  // namespace tallyfern::testing
