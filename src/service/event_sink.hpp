#pragma once

// Where the refresh engine sends its events for the web UI. The command surface implements it
// (queueing onto the GUI thread); emitting never fails towards the caller, so a missing window
// costs nothing but the event.

#include "model/payload_update.hpp"
#include "model/state_payloads.hpp"

namespace tallyfern::service {

class EventSink {
  public:
    virtual ~EventSink() = default;
    // The event "usage-state".
    virtual void emit_usage_state(const UsageState& state) = 0;
    // The event "settings-state".
    virtual void emit_settings_state(const SettingsState& state) = 0;
    // The event "update-progress".
    virtual void emit_update_progress(const UpdateProgress& progress) = 0;
};

}  // namespace tallyfern::service
