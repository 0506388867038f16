#pragma once

// What the batch refresh, the refresh loop and the start-up task need of the parts around them,
// bundled as the application handle they are given. The settings service, the tray and phone
// sync implement the ports; a null port is skipped.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/app_settings.hpp"
#include "model/state_payloads.hpp"
#include "platform/notifier.hpp"
#include "service/event_sink.hpp"
#include "service/pace_alert.hpp"
#include "service/refresh_service.hpp"

namespace tallyfern::service {

// The read side of the settings service.
class RefreshSettingsView {
  public:
    virtual ~RefreshSettingsView() = default;
    // accountRevision: raised whenever account records change.
    virtual std::uint64_t account_revision() const = 0;
    // The ids of the enabled provider layouts that the registry knows, in layout order.
    virtual std::vector<std::string> enabled_provider_ids() const = 0;
    // A copy of the current settings (the defaults when they cannot be read).
    virtual AppSettings current_settings() const = 0;
    // The settings state sent with "settings-state".
    virtual SettingsState settings_state() const = 0;
};

// Redraws the tray tooltip and icon; its own failures are its own to log.
class TrayPresenter {
  public:
    virtual ~TrayPresenter() = default;
    virtual void update_tray_presentation(const UsageState& usage, const AppSettings& settings) = 0;
};

// Pushes the providers' readings to a paired phone on a thread of its own; returns at once.
class PhoneReadingsPusher {
  public:
    virtual ~PhoneReadingsPusher() = default;
    virtual void push_readings(const UsageState& usage) = 0;
};

// The application handle of the refresh engine.
struct RefreshApp {
    RefreshServiceHandle service;
    std::shared_ptr<RefreshSettingsView> settings;
    std::shared_ptr<EventSink> events;
    std::shared_ptr<TrayPresenter> tray;
    std::shared_ptr<PhoneReadingsPusher> phone;
    // The process-wide memory of raised pace alerts.
    std::shared_ptr<PaceAlertState> pace_alerts;
    // The desktop-notification service; without one every alert counts as undelivered.
    std::shared_ptr<platform::Notifier> notifier;
    // The application identifier that notifications carry.
    std::string app_id;
};

// Sends "usage-state" / "settings-state" when the app has an event sink; a failing sink costs
// only the event.
void emit_usage_state(const RefreshApp& app, const UsageState& usage);
void emit_settings_state(const RefreshApp& app);

// The account revision last seen by a refresh pass, shared by the loop and its full batch so
// that one change is announced once.
class SeenAccountRevision {
  public:
    explicit SeenAccountRevision(std::uint64_t value) : value_(value) {}
    // Remembers `current`; true when it differs from the value seen before.
    bool update(std::uint64_t current) {
        if (current == value_) {
            return false;
        }
        value_ = current;
        return true;
    }
    std::uint64_t value() const { return value_; }

  private:
    std::uint64_t value_;
};

}  // namespace tallyfern::service
