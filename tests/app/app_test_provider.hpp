#pragma once

// A provider that finds no credentials and never reaches a service, for running the program and
// its setup sequence without the real providers; given a reading, its refresh answers that.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "model/descriptor.hpp"
#include "model/snapshot.hpp"
#include "providers/usage_provider.hpp"

namespace tallyfern::testing {

class AppTestProvider final : public providers::UsageProvider {
  public:
    explicit AppTestProvider(std::string id, std::optional<ProviderSnapshot> reading = std::nullopt)
        : id_(std::move(id)), reading_(std::move(reading)) {}

    ProviderDescriptor descriptor() const override {
        ProviderDescriptor d;
        d.id = id_;
        d.display_name = "Provider " + id_;
        d.short_name = id_;
        d.fallback_enabled = true;
        d.metrics.push_back(
            metric_descriptor_new(id_ + ".session", "Session", QuotaSource{"session", true}, true,
                                  true, MetricSection::AlwaysVisible, true, "S", std::nullopt));
        return d;
    }
    bool detect_credentials() const override { return false; }
    std::expected<ProviderSnapshot, ProviderError> fetch_snapshot() const override {
        if (reading_) {
            ProviderSnapshot snapshot = *reading_;
            snapshot.refreshed_at = Timestamp::from_sys(std::chrono::system_clock::now());
            return snapshot;
        }
        return std::unexpected(
            ProviderError{ProviderErrorKind::Network, "Test provider is offline.", false});
    }
    providers::RefreshOutcome refresh() const override { return providers::plain_refresh(*this); }

  private:
    std::string id_;
    std::optional<ProviderSnapshot> reading_;
};

}  // namespace tallyfern::testing
