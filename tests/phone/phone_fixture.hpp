#pragma once

// Helpers of the phone tests: snapshots, test providers and a wait for upload threads.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/descriptor.hpp"
#include "model/snapshot.hpp"
#include "providers/usage_provider.hpp"

namespace tallyfern::testing {

inline ProviderSnapshot snapshot_with(std::string id, std::vector<std::string> labels,
                                      std::optional<std::string> plan = std::nullopt) {
    ProviderSnapshot snapshot;
    snapshot.provider_id = std::move(id);
    snapshot.plan = std::move(plan);
    double used = 10;
    for (auto& label : labels) {
        QuotaWindow window;
        window.id = label;
        window.label = std::move(label);
        window.used_percent = used;
        used += 10;
        snapshot.quotas.push_back(std::move(window));
    }
    return snapshot;
}

// A provider with fixed answers.
class PhoneTestProvider final : public providers::UsageProvider {
  public:
    PhoneTestProvider(std::string id, bool detected, bool fetch_ok)
        : id_(std::move(id)), detected_(detected), fetch_ok_(fetch_ok) {}

    ProviderDescriptor descriptor() const override {
        ProviderDescriptor d;
        d.id = id_;
        d.display_name = id_;
        d.short_name = id_;
        return d;
    }
    bool detect_credentials() const override { return detected_; }
    std::expected<ProviderSnapshot, ProviderError> fetch_snapshot() const override {
        std::lock_guard lock(mutex_);
        ++fetches_;
        if (!fetch_ok_) {
            return std::unexpected(
                ProviderError{ProviderErrorKind::Network, "Test provider is offline.", false});
        }
        return snapshot_with(id_, {"Session"}, "Pro");
    }
    providers::RefreshOutcome refresh() const override { return providers::plain_refresh(*this); }
    int fetches() const {
        std::lock_guard lock(mutex_);
        return fetches_;
    }

  private:
    std::string id_;
    bool detected_;
    bool fetch_ok_;
    mutable std::mutex mutex_;
    mutable int fetches_ = 0;
};

// Counts finished upload threads; wait() returns once `count` have ended.
class UploadLatch {
  public:
    std::function<void()> callback() {
        return [this] {
            std::lock_guard lock(mutex_);
            ++finished_;
            cv_.notify_all();
        };
    }
    bool wait(std::size_t count) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return finished_ >= count; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::size_t finished_ = 0;
};

}  // namespace tallyfern::testing
