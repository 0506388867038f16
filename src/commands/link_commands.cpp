#include "commands/link_commands.hpp"

#include <filesystem>
#include <system_error>

#include "commands/command_args.hpp"
#include "log/log.hpp"
#include "log/redaction.hpp"
#include "model/json_write.hpp"
#include "model/state_payloads.hpp"

namespace tallyfern::commands {
namespace {

const platform::ShellOpener& opener_of(const CommandContext& context) {
    static const platform::ShellOpener kNoOpener;
    return context.opener ? *context.opener : kNoOpener;
}

}  // namespace

CommandAnswer open_provider_link(const CommandContext& context, const CommandPayload& payload) {
    constexpr std::string_view kCommand = "open_provider_link";
    auto registry = require_state(context.registry, kCommand, "registry");
    if (!registry) {
        return fail_with(registry.error());
    }
    auto provider_id = read_text_arg(payload, kCommand, "providerId");
    if (!provider_id) {
        return fail_with(provider_id.error());
    }
    auto index = read_index_arg(payload, kCommand, "linkIndex");
    if (!index) {
        return fail_with(index.error());
    }
    const ProviderDescriptor* descriptor = (*registry)->descriptor_of(*provider_id);
    if (descriptor == nullptr || *index >= descriptor->links.size()) {
        return fail_with(kLinkUnavailableMessage);
    }
    const std::string& url = descriptor->links[*index].url;
    log::log_debug("http", "opening {} provider link {}", *provider_id, log::log_redact_url(url));
    if (!opener_of(context).open_url(url)) {
        return fail_with(kLinkNotOpenedMessage);
    }
    return answer_null();
}

CommandAnswer get_log_path(const CommandContext&, const CommandPayload&) {
    // The writer replaces bytes that are not UTF-8 with U+FFFD.
    return json::write_text(log::log_current_path().string());
}

CommandAnswer open_log_folder(const CommandContext& context, const CommandPayload&) {
    const std::filesystem::path path = log::log_current_path();
    std::error_code ec;
    std::expected<void, std::string> opened;
    if (std::filesystem::is_regular_file(path, ec)) {
        opened = opener_of(context).reveal_file(path);
    } else {
        const std::filesystem::path folder = path.parent_path();
        if (folder.empty()) {
            return fail_with(kLogFolderUnavailableMessage);
        }
        opened = opener_of(context).open_folder(folder);
    }
    if (!opened) {
        log::log_warn("config", "log folder could not be opened");
        return fail_with(kLogFolderNotOpenedMessage);
    }
    log::log_debug("config", "log folder opened");
    return answer_null();
}

CommandAnswer open_notification_settings(const CommandContext& context, const CommandPayload&) {
    if (!opener_of(context).open_notification_settings()) {
        return fail_with(kNotificationSettingsNotOpenedMessage);
    }
    return answer_null();
}

CommandAnswer request_notification_permission(const CommandContext& context,
                                              const CommandPayload&) {
    auto settings = require_state(context.settings, "request_notification_permission", "settings");
    if (!settings) {
        return fail_with(settings.error());
    }
    log::log_info("notifications", "notification permission requested");
    const bool tray = context.integration && context.integration->tray_available();
    return serialize_settings_state(settings::settings_state_new(
        **settings, std::string(settings::kNotificationPermissionGranted), std::nullopt, tray,
        std::nullopt));
}

}  // namespace tallyfern::commands
