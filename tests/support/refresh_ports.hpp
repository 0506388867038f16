#pragma once

// Stand-ins for the parts that plug into the refresh engine (the settings service, the web UI's
// event channel, the tray and phone sync), each recording what it was asked into one journal so
// a test can check the order across them.

#include <algorithm>
#include <atomic>
#include <expected>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "async/lock_await.hpp"
#include "providers/account_recorder.hpp"
#include "service/event_sink.hpp"
#include "service/refresh_loop_ports.hpp"
#include "service/startup.hpp"

namespace tallyfern::testing {

class Journal {
  public:
    void add(std::string entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    std::vector<std::string> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    int count(const std::string& entry) const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(std::count(entries_.begin(), entries_.end(), entry));
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

class RecordingEvents final : public service::EventSink {
  public:
    explicit RecordingEvents(Journal& journal) : journal_(journal) {}
    void emit_usage_state(const UsageState& state) override {
        {
            std::lock_guard lock(mutex_);
            usage_.push_back(state);
        }
        journal_.add("usage-state");
    }
    void emit_settings_state(const SettingsState& state) override {
        journal_.add("settings-state r" + std::to_string(state.account_revision));
    }
    void emit_update_progress(const UpdateProgress& progress) override {
        journal_.add("update-progress " + progress.phase);
    }
    std::vector<UsageState> usage() const {
        std::lock_guard lock(mutex_);
        return usage_;
    }

  private:
    Journal& journal_;
    mutable std::mutex mutex_;
    std::vector<UsageState> usage_;
};

class RecordingTray final : public service::TrayPresenter {
  public:
    explicit RecordingTray(Journal& journal) : journal_(journal) {}
    void update_tray_presentation(const UsageState&, const AppSettings& settings) override {
        journal_.add("tray " + std::to_string(settings.providers.size()));
    }

  private:
    Journal& journal_;
};

class RecordingPhone final : public service::PhoneReadingsPusher {
  public:
    explicit RecordingPhone(Journal& journal) : journal_(journal) {}
    void push_readings(const UsageState&) override { journal_.add("phone"); }

  private:
    Journal& journal_;
};

// The settings service as the refresh engine sees it: enabled ids, an account revision that a
// recorded account raises, and the detection step behind a real update lock.
class FakeSettings final : public service::RefreshSettingsView,
                           public providers::AccountRecorder,
                           public service::DetectionSettings {
  public:
    explicit FakeSettings(Journal& journal) : journal_(journal) {}

    std::uint64_t account_revision() const override {
        std::lock_guard lock(mutex_);
        return account_revision_;
    }
    std::vector<std::string> enabled_provider_ids() const override {
        ++reads;
        std::lock_guard lock(mutex_);
        return enabled_;
    }
    AppSettings current_settings() const override {
        std::lock_guard lock(mutex_);
        AppSettings s;
        for (const auto& id : enabled_) {
            ProviderLayout layout;
            layout.id = id;
            layout.enabled = true;
            layout.metrics.push_back(
                MetricLayout{id + ".session", true, MetricSection::AlwaysVisible, false});
            s.providers.push_back(layout);
        }
        s.notifications.almost_out = true;
        return s;
    }
    SettingsState settings_state() const override {
        SettingsState s;
        s.settings = current_settings();
        s.account_revision = account_revision();
        return s;
    }

    std::expected<void, std::string> record_account_identity(std::string_view family,
                                                             std::string_view provider_id,
                                                             std::string_view identity) override {
        journal_.add("account " + std::string(family) + "/" + std::string(provider_id) + "/" +
                     std::string(identity));
        std::lock_guard lock(mutex_);
        ++account_revision_;
        return {};
    }

    std::vector<std::string> provider_ids_to_probe() const override { return plan; }
    asio::awaitable<service::UpdateLock> lock_updates() override {
        struct Hold final : service::UpdateLockHold {
            Hold(async::AsyncLockGuard g, Journal& j) : guard(std::move(g)), journal(j) {}
            ~Hold() override { journal.add("unlock"); }
            async::AsyncLockGuard guard;
            Journal& journal;
        };
        journal_.add("lock");
        auto guard = co_await async::async_acquire(update_lock);
        co_return std::make_unique<Hold>(std::move(guard), journal_);
    }
    std::expected<service::DetectionApplied, std::string> apply_detection(
        const service::ProbeResults& results) override {
        journal_.add(update_lock.try_lock() ? "apply without the lock" : "apply");
        if (reject_detection) {
            return std::unexpected(std::string("settings changed"));
        }
        service::DetectionApplied applied;
        std::lock_guard lock(mutex_);
        for (const auto& [id, result] : results) {
            if (result == service::ProbeResult::Detected &&
                std::find(enabled_.begin(), enabled_.end(), id) == enabled_.end()) {
                enabled_.push_back(id);
                applied.newly_enabled.push_back(id);
            }
        }
        applied.settings.providers.resize(enabled_.size());
        return applied;
    }

    void set_enabled(std::vector<std::string> ids) {
        std::lock_guard lock(mutex_);
        enabled_ = std::move(ids);
    }

    async::AsyncLock update_lock;
    std::vector<std::string> plan;  // the ids to probe
    bool reject_detection = false;
    mutable std::atomic<int> reads{0};  // of the enabled ids

  private:
    Journal& journal_;
    mutable std::mutex mutex_;
    std::vector<std::string> enabled_;
    std::uint64_t account_revision_ = 7;
};

}  // namespace tallyfern::testing
