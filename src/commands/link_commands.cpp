#include "commands/link_commands.hpp"

#include <filesystem>
#include <system_error>

#include <asio/this_coro.hpp>

#include "async/blocking_pool.hpp"
#include "commands/command_args.hpp"
#include "log/log.hpp"
#include "log/redaction.hpp"
#include "model/json_write.hpp"
#include "model/state_payloads.hpp"

namespace tallyfern::commands {
namespace {

const platform::ShellOpener& opener_of(const std::shared_ptr<const platform::ShellOpener>& opener) {
    static const platform::ShellOpener kNoOpener;
    return opener ? *opener : kNoOpener;
}

const platform::ShellOpener& opener_of(const CommandContext& context) {
    return opener_of(context.opener);
}

// Shows the log file in its folder, or opens the folder that would hold it: a blocking job (the
// file manager's bus call, the handler's watch).
struct RevealJob {
    std::shared_ptr<const platform::ShellOpener> opener;
    std::filesystem::path path;

    std::expected<void, std::string> operator()() const {
        std::error_code ec;
        if (std::filesystem::is_regular_file(path, ec)) {
            return opener_of(opener).reveal_file(path);
        }
        return opener_of(opener).open_folder(path.parent_path());
    }
};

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

asio::awaitable<CommandAnswer> open_log_folder(CommandContext context, CommandPayload) {
    const std::filesystem::path path = log::log_current_path();
    if (path.parent_path().empty()) {
        co_return fail_with(kLogFolderUnavailableMessage);
    }
    const auto ex = co_await asio::this_coro::executor;
    const auto pending = async::spawn_blocking(ex, RevealJob{context.opener, path});
    const auto opened = co_await pending.wait();
    if (!opened || !*opened) {
        log::log_warn("config", "log folder could not be opened");
        co_return fail_with(kLogFolderNotOpenedMessage);
    }
    log::log_debug("config", "log folder opened");
    co_return answer_null();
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
