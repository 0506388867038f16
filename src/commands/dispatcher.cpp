#include "commands/dispatcher.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <string>
#include <utility>

#include "commands/api_key_commands.hpp"
#include "commands/claim_commands.hpp"
#include "commands/command_args.hpp"
#include "commands/link_commands.hpp"
#include "commands/refresh_commands.hpp"
#include "commands/settings_commands.hpp"
#include "commands/shell_commands.hpp"
#include "commands/state_commands.hpp"
#include "commands/window_commands.hpp"
#include "platform/thread_rules.hpp"

namespace tallyfern::commands {
namespace {

constexpr CommandEntry main_command(std::string_view name, MainCommand body) {
    return CommandEntry{name, CommandRuns::Main, body, nullptr};
}
constexpr CommandEntry task_command(std::string_view name, TaskCommand body) {
    return CommandEntry{name, CommandRuns::Task, nullptr, body};
}

constexpr std::array<CommandEntry, 32> kCommands{
    main_command("get_bootstrap_state", get_bootstrap_state),
    main_command("get_app_settings", get_app_settings),
    task_command("save_app_settings", save_app_settings),
    task_command("reset_all_settings", reset_all_settings),
    task_command("reset_customization", reset_customization),
    task_command("reset_provider_customization", reset_provider_customization),
    task_command("refresh_usage", refresh_usage),
    task_command("refresh_provider_usage", refresh_provider_usage),
    task_command("claim_codex_reset_credit", claim_codex_reset_credit),
    task_command("get_provider_api_key_state", get_provider_api_key_state),
    task_command("save_provider_api_key", save_provider_api_key),
    task_command("delete_provider_api_key", delete_provider_api_key),
    main_command("open_provider_link", open_provider_link),
    main_command("get_log_path", get_log_path),
    task_command("open_log_folder", open_log_folder),
    main_command("open_notification_settings", open_notification_settings),
    main_command("request_notification_permission", request_notification_permission),
    main_command("quit_app", quit_app),
    main_command("dismiss_main_window", dismiss_main_window),
    main_command("fit_panel_to_content", fit_panel_to_content),
    main_command("get_panel_height_mode", get_panel_height_mode),
    main_command("set_panel_height_manual", set_panel_height_manual),
    main_command("set_panel_height_automatic", set_panel_height_automatic),
    main_command("begin_panel_resize", begin_panel_resize),
    main_command("lock_panel_resize_axis", lock_panel_resize_axis),
    main_command("get_panel_resize_edge", get_panel_resize_edge),
    task_command("check_for_updates", check_for_updates),
    task_command("install_update", install_update),
    main_command("open_update_page", open_update_page),
    task_command("pair_phone", pair_phone),
    task_command("disconnect_phone", disconnect_phone),
    task_command("get_phone_sync_status", get_phone_sync_status),
};

// The answer when a body ends by an exception; nothing else is known of it.
std::string failed_message(std::string_view name) {
    std::string out = "Command ";
    out.append(name).append(" could not be completed.");
    return out;
}

void deliver(CommandReply& reply, CommandAnswer answer) {
    if (answer) {
        reply.resolve(std::move(*answer));
    } else {
        reply.reject(std::move(answer.error()));
    }
}

asio::awaitable<void> run_task(TaskCommand body, std::string name, CommandContext context,
                               CommandPayload payload, std::shared_ptr<CommandReply> reply) {
    CommandAnswer answer;
    try {
        answer = co_await body(std::move(context), std::move(payload));
    } catch (...) {
        answer = fail_with(failed_message(name));
    }
    deliver(*reply, std::move(answer));
}

}  // namespace

std::span<const CommandEntry> command_table() {
    return kCommands;
}

const CommandEntry* find_command(std::string_view name) {
    const auto it = std::find_if(kCommands.begin(), kCommands.end(),
                                 [name](const CommandEntry& entry) { return entry.name == name; });
    return it == kCommands.end() ? nullptr : &*it;
}

std::string command_not_found_message(std::string_view name) {
    std::string out = "Command ";
    out.append(name).append(" not found");
    return out;
}

void invoke_handler(const CommandContext& context, std::string_view name, CommandPayload payload,
                    std::shared_ptr<CommandReply> reply) {
    if (!reply) {
        return;
    }
    const CommandEntry* entry = find_command(name);
    if (entry == nullptr || (entry->main == nullptr && entry->task == nullptr)) {
        reply->reject(json_sentence(command_not_found_message(name)));
        return;
    }
    if (entry->runs == CommandRuns::Main) {
        platform::expect_main_thread(name);
        CommandAnswer answer;
        try {
            answer = entry->main(context, payload);
        } catch (...) {
            answer = fail_with(failed_message(name));
        }
        deliver(*reply, std::move(answer));
        return;
    }
    if (!context.runtime) {
        reply->reject(json_sentence(missing_state_message(name, "runtime")));
        return;
    }
    try {
        context.runtime->spawn_detached(
            run_task(entry->task, std::string(name), context, std::move(payload), reply));
    } catch (...) {
        reply->reject(json_sentence(failed_message(name)));
    }
}

}  // namespace tallyfern::commands
