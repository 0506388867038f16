#include "settings/settings_state.hpp"

#include <algorithm>
#include <utility>

namespace tallyfern::settings {

std::vector<std::string> renamable_provider_ids(const SettingsService& service) {
    const providers::ProviderRegistry& registry = service.registry();
    std::vector<std::string> ids;
    for (const ProviderDescriptor& descriptor : registry.descriptors()) {
        if (providers::registry_has_account_identity(registry, descriptor.id)) {
            ids.push_back(descriptor.id);
        }
    }
    const auto stored = storage::storage_list_account_provider_ids(*service.storage());
    if (stored) {
        IdSet sorted(stored->begin(), stored->end());
        for (const std::string& id : sorted) {
            if (registry.position_of(id) && std::find(ids.begin(), ids.end(), id) == ids.end()) {
                ids.push_back(id);
            }
        }
    }
    return ids;
}

SettingsState settings_state_new(const SettingsService& service,
                                 std::string notification_permission,
                                 std::optional<std::string> integration_error, bool tray_available,
                                 std::optional<std::string> platform_summary) {
    SettingsSnapshot snapshot = service.state_snapshot();
    SettingsState state;
    state.settings = std::move(snapshot.settings);
    state.settings_revision = snapshot.settings_revision;
    state.account_revision = snapshot.account_revision;
    state.renamable_provider_ids = renamable_provider_ids(service);
    state.notification_permission = std::move(notification_permission);
    state.integration_error = std::move(integration_error);
    state.tray_available = tray_available;
    state.platform_summary = std::move(platform_summary);
    return state;
}

SettingsState build_settings_state(const SettingsService& service,
                                   const DesktopIntegration& integration) {
    const std::optional<bool> launch_at_login = integration.launch_at_login();
    std::optional<std::string> error;
    if (!launch_at_login) {
        error = std::string(kLaunchAtLoginUnreadableMessage);
    }
    const AppSettings settings = service.current();
    if (settings.global_shortcut && !integration.shortcut_registered(*settings.global_shortcut)) {
        error = std::string(kShortcutUnavailableMessage);
    }
    SettingsState state =
        settings_state_new(service, std::string(kNotificationPermissionGranted), std::move(error),
                           integration.tray_available(), std::nullopt);
    if (launch_at_login) {
        state.settings.launch_at_login = *launch_at_login;
    }
    return state;
}

ApiKeyState api_key_state_new(std::string provider_id, ApiKeyStatus status) {
    return ApiKeyState{std::move(provider_id), status};
}

ApiKeyChange api_key_change_new(std::string provider_id, ApiKeyStatus status, bool saved,
                                bool unfinished) {
    ApiKeyChange change{std::move(provider_id), status, std::nullopt};
    if (unfinished) {
        change.warning = api_key_change_warning(saved);
    }
    return change;
}

}  // namespace tallyfern::settings
