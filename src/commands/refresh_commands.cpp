#include "commands/refresh_commands.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "commands/command_args.hpp"
#include "service/batch_refresh.hpp"
#include "service/refresh_coordinator.hpp"
#include "service/refresh_loop.hpp"

namespace tallyfern::commands {
namespace {

// What follows an announced state: the tray and pace alerts, then the phone readings.
UsageState finish(const service::RefreshApp& app, UsageState usage) {
    service::refresh_presentation_update(app, usage);
    if (app.phone) {
        app.phone->push_readings(usage);
    }
    return usage;
}

}  // namespace

asio::awaitable<CommandAnswer> refresh_usage(CommandContext context, CommandPayload) {
    auto app = require_refresh_app(context, "refresh_usage");
    if (!app) {
        co_return fail_with(app.error());
    }
    auto seen = std::make_shared<service::SeenAccountRevision>(app->settings->account_revision());
    std::vector<std::string> ids = app->settings->enabled_provider_ids();
    // Each outcome is announced as it arrives, exchanging `seen`, so one change of the account
    // revision brings one "settings-state".
    UsageState usage = co_await service::refresh_full_batch(*app, std::move(ids),
                                                            service::RefreshTrigger::Manual, seen);
    if (seen->update(app->settings->account_revision())) {
        service::emit_settings_state(*app);
    }
    service::emit_usage_state(*app, usage);
    usage = finish(*app, std::move(usage));
    co_return serialize_usage_state(usage);
}

asio::awaitable<CommandAnswer> refresh_provider_usage(CommandContext context,
                                                      CommandPayload payload) {
    constexpr std::string_view kCommand = "refresh_provider_usage";
    auto app = require_refresh_app(context, kCommand);
    if (!app) {
        co_return fail_with(app.error());
    }
    auto provider_id = read_text_arg(payload, kCommand, "providerId");
    if (!provider_id) {
        co_return fail_with(provider_id.error());
    }
    const std::vector<std::string> enabled = app->settings->enabled_provider_ids();
    if (std::find(enabled.begin(), enabled.end(), *provider_id) == enabled.end()) {
        co_return fail_with(kProviderNotEnabledMessage);
    }
    const std::uint64_t remembered = app->settings->account_revision();
    // The outcome shows in the state read next; success and failure go on alike.
    co_await service::refresh_provider(app->service, *provider_id, true);
    UsageState usage = service::service_usage_state(*app->service);
    if (app->settings->account_revision() != remembered) {
        service::emit_settings_state(*app);
    }
    service::emit_usage_state(*app, usage);
    usage = finish(*app, std::move(usage));
    co_return serialize_usage_state(usage);
}

}  // namespace tallyfern::commands
