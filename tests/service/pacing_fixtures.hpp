#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "model/descriptor.hpp"
#include "platform/notifier.hpp"
#include "providers/registry.hpp"

namespace tallyfern::testing {

// A provider that only describes itself.
class DescribedProvider final : public providers::UsageProvider {
  public:
    explicit DescribedProvider(ProviderDescriptor descriptor)
        : descriptor_(std::move(descriptor)) {}
    ProviderDescriptor descriptor() const override { return descriptor_; }
    bool detect_credentials() const override { return false; }
    std::expected<ProviderSnapshot, ProviderError> fetch_snapshot() const override {
        return std::unexpected(ProviderError{ProviderErrorKind::Internal, "not used", false});
    }
    providers::RefreshOutcome refresh() const override { return providers::plain_refresh(*this); }

  private:
    ProviderDescriptor descriptor_;
};

inline MetricDescriptor metric(std::string id, std::string label, MetricSource source,
                               std::optional<std::string> tray = std::nullopt,
                               std::optional<std::string> suffix = std::nullopt) {
    MetricDescriptor m;
    m.id = std::move(id);
    m.label = std::move(label);
    m.source = std::move(source);
    m.pinnable = tray.has_value();
    m.default_enabled = true;
    if (tray) {
        m.tray = TrayLabel{*tray, std::move(suffix)};
    }
    return m;
}

inline ProviderDescriptor provider(std::string id, std::string name,
                                   std::vector<MetricDescriptor> metrics) {
    ProviderDescriptor d;
    d.id = std::move(id);
    d.display_name = name;
    d.short_name = std::move(name);
    d.fallback_enabled = true;
    d.metrics = std::move(metrics);
    return d;
}

inline providers::RegistryHandle registry_of(std::vector<ProviderDescriptor> descriptors) {
    std::vector<providers::ProviderRegistry::ProviderHandle> providers;
    for (auto& d : descriptors) {
        providers.push_back(std::make_shared<DescribedProvider>(std::move(d)));
    }
    auto registry = providers::build_provider_registry(std::move(providers));
    EXPECT_TRUE(registry.has_value()) << (registry ? "" : registry.error().display_text());
    return registry ? *registry : nullptr;
}

// A notifier that records what it is asked to show; it can be told to refuse.
class RecordingNotifier final : public platform::Notifier {
  public:
    struct Log {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<platform::Notification> shown;
    };

    std::expected<std::unique_ptr<platform::PreparedNotification>, std::string> prepare(
        const platform::Notification& notification) override {
        if (refuse) {
            return std::unexpected(std::string("no notification service"));
        }
        ++prepared;
        return std::make_unique<Prepared>(log_, notification);
    }

    // Waits until `count` notifications were shown (each on a thread of its own); a copy of them.
    std::vector<platform::Notification> wait_for_shown(std::size_t count) {
        std::unique_lock lock(log_->mutex);
        log_->changed.wait_for(lock, std::chrono::seconds(10),
                               [&] { return log_->shown.size() >= count; });
        return log_->shown;
    }

    bool refuse = false;
    int prepared = 0;

  private:
    class Prepared final : public platform::PreparedNotification {
      public:
        Prepared(std::shared_ptr<Log> log, platform::Notification notification)
            : log_(std::move(log)), notification_(std::move(notification)) {}
        void show() override {
            std::lock_guard lock(log_->mutex);
            log_->shown.push_back(notification_);
            log_->changed.notify_all();
        }

      private:
        std::shared_ptr<Log> log_;
        platform::Notification notification_;
    };

    std::shared_ptr<Log> log_ = std::make_shared<Log>();
};

}  // namespace tallyfern::testing
