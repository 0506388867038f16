#include "model/state_payloads.hpp"

namespace tallyfern {

std::string api_key_change_warning(bool saved) {
    std::string out = "The API key was ";
    out.append(saved ? "saved securely" : "removed");
    out.append(
        ", but Tallyfern could not finish updating provider status. Restart Tallyfern or "
        "try again.");
    return out;
}

std::string serialize_provider_state(const ProviderState& state) {
    return json::write_text(state);
}
std::string serialize_usage_state(const UsageState& state) {
    return json::write_text(state);
}
std::string serialize_settings_state(const SettingsState& state) {
    return json::write_text(state);
}
std::string serialize_api_key_state(const ApiKeyState& state) {
    return json::write_text(state);
}
std::string serialize_api_key_state(const std::optional<ApiKeyState>& state) {
    return json::write_text(state);
}
std::string serialize_api_key_change(const ApiKeyChange& change) {
    return json::write_text(change);
}
std::string serialize_bootstrap_state(const BootstrapState& state) {
    return json::write_text(state);
}

}  // namespace tallyfern
