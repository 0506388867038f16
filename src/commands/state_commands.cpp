#include "commands/state_commands.hpp"

#include "commands/command_args.hpp"
#include "model/state_payloads.hpp"

namespace tallyfern::commands {

SettingsState command_settings_state(const settings::SettingsService& settings,
                                     const CommandContext& context) {
    if (context.integration) {
        return settings::build_settings_state(settings, *context.integration);
    }
    return settings::build_settings_state(settings, settings::DesktopIntegration{});
}

CommandAnswer get_bootstrap_state(const CommandContext& context, const CommandPayload&) {
    constexpr std::string_view kCommand = "get_bootstrap_state";
    auto service = require_state(context.refresh, kCommand, "service");
    if (!service) {
        return fail_with(service.error());
    }
    auto settings = require_state(context.settings, kCommand, "settings");
    if (!settings) {
        return fail_with(settings.error());
    }
    BootstrapState state;
    state.usage = service::service_usage_state(**service);
    state.settings = command_settings_state(**settings, context);
    state.catalog = (*settings)->registry().catalog();
    return serialize_bootstrap_state(state);
}

CommandAnswer get_app_settings(const CommandContext& context, const CommandPayload&) {
    auto settings = require_state(context.settings, "get_app_settings", "settings");
    if (!settings) {
        return fail_with(settings.error());
    }
    return serialize_settings_state(command_settings_state(**settings, context));
}

}  // namespace tallyfern::commands
