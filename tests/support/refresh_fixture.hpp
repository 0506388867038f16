#pragma once

// Providers that block, fail, time out and answer late on the real runtime, and a refresh
// service over a real database file, with clocks the test moves.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "async/runtime.hpp"
#include "log/log.hpp"
#include "model/descriptor.hpp"
#include "model/snapshot.hpp"
#include "providers/registry.hpp"
#include "providers/usage_provider.hpp"
#include "service/refresh_coordinator.hpp"
#include "service/refresh_service.hpp"
#include "storage/database.hpp"
#include "storage/snapshot_queries.hpp"
#include "support/fakes.hpp"
#include "support/temp_home.hpp"

namespace tallyfern::testing {

using namespace std::chrono_literals;

// Holds every caller until opened; counts who arrived.
class Gate {
  public:
    void pass() {
        std::unique_lock lock(mutex_);
        ++arrived_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Waits until `n` callers have arrived (at most 10 s); false when they did not.
    bool wait_arrivals(int n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return arrived_ >= n; });
    }
    int arrivals() const {
        std::lock_guard lock(mutex_);
        return arrived_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;
    bool open_ = false;
};

inline QuotaWindow quota_window(double used_percent) {
    QuotaWindow q;
    q.id = "session";
    q.label = "Session";
    q.used_percent = used_percent;
    return q;
}

// A snapshot that meets the contract of a ScriptedProvider; `plan` tells runs apart.
inline ProviderSnapshot good_snapshot(const std::string& id, const std::string& plan,
                                      Timestamp at) {
    ProviderSnapshot s;
    s.provider_id = id;
    s.plan = plan;
    s.quotas.push_back(quota_window(40));
    s.refreshed_at = at;
    return s;
}

inline providers::RefreshOutcome live(ProviderSnapshot snapshot) {
    providers::RefreshOutcome o;
    o.result = std::move(snapshot);
    return o;
}

inline providers::RefreshOutcome failure(std::string message, ProviderErrorKind kind) {
    providers::RefreshOutcome o;
    o.result = std::unexpected(ProviderError{kind, std::move(message), false});
    return o;
}

// A provider whose answers the test scripts. By default each refresh returns a good snapshot
// whose plan is "call N".
class ScriptedProvider final : public providers::UsageProvider {
  public:
    using Script = std::function<providers::RefreshOutcome(int call)>;

    explicit ScriptedProvider(std::string id, std::shared_ptr<const platform::Clock> clock)
        : id_(std::move(id)), clock_(std::move(clock)) {}

    ProviderDescriptor descriptor() const override {
        ProviderDescriptor d;
        d.id = id_;
        d.display_name = "Provider " + id_;
        d.short_name = id_;
        d.fallback_enabled = fallback;
        d.links = links;
        d.metrics.push_back(
            metric_descriptor_new(id_ + ".session", "Session", QuotaSource{"session", true}, true,
                                  true, MetricSection::AlwaysVisible, false, "S", std::nullopt));
        return d;
    }
    bool detect_credentials() const override {
        ++probes_;
        if (before_detect) {
            before_detect();
        }
        if (detect_gate) {
            detect_gate->pass();
        }
        if (detect_throws) {
            throw std::runtime_error("probe failed");
        }
        return detected;
    }
    std::expected<ProviderSnapshot, ProviderError> fetch_snapshot() const override {
        return good_snapshot(id_, "fetch", clock_->now());
    }
    providers::RefreshOutcome refresh() const override {
        const int call = ++calls_;
        if (before_refresh) {
            before_refresh(call);
        }
        if (gate) {
            gate->pass();
        }
        Script script;
        {
            std::lock_guard lock(mutex_);
            script = script_;
        }
        if (script) {
            return script(call);
        }
        return live(good_snapshot(id_, "call " + std::to_string(call), clock_->now()));
    }
    bool manual_refresh_only() const override { return manual_only; }
    bool joins_inflight_refresh() const override {
        if (joins_throws) {
            throw std::runtime_error("provider object is broken");
        }
        return joins;
    }

    void set_script(Script script) {
        std::lock_guard lock(mutex_);
        script_ = std::move(script);
    }
    int calls() const { return calls_.load(); }
    int probes() const { return probes_.load(); }
    const std::string& id() const { return id_; }

    // Set before the provider is shared.
    std::shared_ptr<Gate> gate;         // held inside refresh
    std::shared_ptr<Gate> detect_gate;  // held inside detect_credentials
    std::function<void(int)> before_refresh;
    std::function<void()> before_detect;
    bool manual_only = false;
    bool joins = false;
    bool joins_throws = false;  // ends a forced refresh request by an exception
    std::vector<ProviderLink> links;
    bool fallback = true;  // enabled when nothing is detected
    bool detected = true;
    bool detect_throws = false;

  private:
    std::string id_;
    std::shared_ptr<const platform::Clock> clock_;
    mutable std::mutex mutex_;
    Script script_;
    mutable std::atomic<int> calls_{0};
    mutable std::atomic<int> probes_{0};
};

class RefreshFixture : public ::testing::Test {
  protected:
    RefreshFixture() {
        auto opened = storage::storage_open_database(dir_.path() / "tallyfern.db");
        EXPECT_TRUE(opened);
        storage_ = opened ? *opened : nullptr;
        log::log_install_for_testing(dir_.path() / "test.log", log::Level::Debug);
    }
    ~RefreshFixture() override {
        stop_runtime();
        log::log_install_for_testing({}, log::Level::Info);
    }

    // Opens every gate and ends the runtime with the tasks still on it; a derived fixture whose
    // members those tasks use calls it first.
    void stop_runtime() {
        for (auto& p : providers_) {
            if (p->gate) {
                p->gate->open();
            }
            if (p->detect_gate) {
                p->detect_gate->open();
            }
        }
        runtime_.reset();
    }

    std::shared_ptr<ScriptedProvider> provider(const std::string& id) {
        auto p = std::make_shared<ScriptedProvider>(id, clock_);
        providers_.push_back(p);
        return p;
    }

    // Registers the providers made so far and loads the service over the database.
    service::RefreshServiceHandle load(std::chrono::milliseconds refresh_timeout = 10s,
                                       std::shared_ptr<providers::AccountRecorder> settings = {}) {
        service::RefreshServiceOptions options;
        options.clock = clock_;
        options.monotonic_now = [ticks = ticks_] {
            return service::MonotonicInstant(std::chrono::nanoseconds(ticks->load()));
        };
        options.refresh_timeout = refresh_timeout;
        service_ = service::service_load_cached_snapshots(registry(), storage_, std::move(settings),
                                                          std::move(options));
        return service_;
    }

    // Starts over with no providers (for table tests).
    void reset_providers() {
        providers_.clear();
        registry_.reset();
    }

    // The registry of the providers made so far, built on first use.
    providers::RegistryHandle registry() {
        if (!registry_) {
            std::vector<providers::ProviderRegistry::ProviderHandle> handles(providers_.begin(),
                                                                             providers_.end());
            auto built = providers::build_provider_registry(std::move(handles));
            EXPECT_TRUE(built) << built.error().message();
            registry_ = built ? *built : nullptr;
        }
        return registry_;
    }

    async::Runtime& runtime() { return *runtime_; }

    async::Pending<ProviderState> start_refresh(const std::string& id, bool force) {
        return runtime_->spawn(service::refresh_provider(service_, id, force));
    }
    ProviderState refresh(const std::string& id, bool force) {
        return await(start_refresh(id, force));
    }
    // The task's result; a test failure (not a hang) when it takes more than 20 s.
    template <class T>
    T await(const async::Pending<T>& pending) {
        auto raced = runtime_->block_on(async::race_with_limit(pending, 20s));
        EXPECT_EQ(raced.status, async::RaceStatus::finished);
        return raced.value ? std::move(*raced.value) : T{};
    }

    void advance_monotonic(std::chrono::seconds by) {
        ticks_->fetch_add(std::chrono::nanoseconds(by).count());
    }

    std::string log_text() const { return read_file(dir_.path() / "test.log"); }
    int log_count(const std::string& needle) const {
        const std::string text = log_text();
        int n = 0;
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
            ++n;
        }
        return n;
    }
    // Waits until the log holds `needle` at least `n` times (at most 10 s).
    bool wait_log(const std::string& needle, int n = 1) const {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (log_count(needle) < n) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }
    // Waits until `n` callers wait for the provider's running refresh to finish (at most 10 s).
    bool wait_parked(const std::string& id, std::size_t n) const {
        const auto slot = service_->slot(id);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (slot->finished().waiting() < n) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }
    // Waits until no worker holds the provider's slot (at most 10 s).
    bool wait_slot_idle(const std::string& id) const {
        const auto slot = service_->slot(id);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (slot->with_record([](service::RefreshSlotRecord& r) { return r.active; })
                   .value_or(true)) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    std::optional<ProviderSnapshot> stored(const std::string& id) {
        auto loaded =
            storage::storage_load_provider_snapshot(*storage_, id, storage::SnapshotAnyAccount{});
        EXPECT_TRUE(loaded);
        return loaded ? *loaded : std::nullopt;
    }

    TempDir dir_;
    storage::StorageHandle storage_;
    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
    std::shared_ptr<std::atomic<std::int64_t>> ticks_ =
        std::make_shared<std::atomic<std::int64_t>>(std::int64_t{10'000} * 1'000'000'000);
    std::vector<std::shared_ptr<ScriptedProvider>> providers_;
    providers::RegistryHandle registry_;
    service::RefreshServiceHandle service_;
    std::unique_ptr<async::Runtime> runtime_ = [] {
        async::RuntimeOptions o;
        o.worker_threads = 3;
        return std::make_unique<async::Runtime>(o);
    }();
};

}  // namespace tallyfern::testing
