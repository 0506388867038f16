#include "service/refresh_loop_ports.hpp"

namespace tallyfern::service {

void emit_usage_state(const RefreshApp& app, const UsageState& usage) {
    if (!app.events) {
        return;
    }
    try {
        app.events->emit_usage_state(usage);
    } catch (...) {
        // Ignored: the web UI misses one event and gets the next.
    }
}

void emit_settings_state(const RefreshApp& app) {
    if (!app.events || !app.settings) {
        return;
    }
    try {
        app.events->emit_settings_state(app.settings->settings_state());
    } catch (...) {
        // Ignored, as above.
    }
}

}  // namespace tallyfern::service
