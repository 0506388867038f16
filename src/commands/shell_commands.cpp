#include "commands/shell_commands.hpp"

#include "commands/command_args.hpp"
#include "model/json_write.hpp"

namespace tallyfern::commands {

asio::awaitable<CommandAnswer> check_for_updates(CommandContext context, CommandPayload) {
    auto updates = require_state(context.updates, "check_for_updates", "coordinator");
    if (!updates) {
        co_return fail_with(updates.error());
    }
    auto checked = co_await (*updates)->check_for_updates();
    if (!checked) {
        co_return std::unexpected(serialize_command_error(checked.error()));
    }
    co_return std::move(*checked);
}

asio::awaitable<CommandAnswer> install_update(CommandContext context, CommandPayload) {
    auto updates = require_state(context.updates, "install_update", "coordinator");
    if (!updates) {
        co_return fail_with(updates.error());
    }
    auto installed = co_await (*updates)->install_update();
    if (!installed) {
        co_return std::unexpected(serialize_command_error(installed.error()));
    }
    co_return answer_null();
}

CommandAnswer open_update_page(const CommandContext& context, const CommandPayload&) {
    auto updates = require_state(context.updates, "open_update_page", "app");
    if (!updates) {
        return fail_with(updates.error());
    }
    auto opened = (*updates)->open_update_page();
    if (!opened) {
        return fail_with(opened.error());
    }
    return answer_null();
}

asio::awaitable<CommandAnswer> pair_phone(CommandContext context, CommandPayload payload) {
    constexpr std::string_view kCommand = "pair_phone";
    auto phone = require_state(context.phone, kCommand, "app");
    if (!phone) {
        co_return fail_with(phone.error());
    }
    auto server_url = read_text_arg(payload, kCommand, "serverUrl");
    if (!server_url) {
        co_return fail_with(server_url.error());
    }
    auto code = read_text_arg(payload, kCommand, "code");
    if (!code) {
        co_return fail_with(code.error());
    }
    auto paired = co_await (*phone)->pair_phone(std::move(*server_url), std::move(*code));
    if (!paired) {
        co_return fail_with(paired.error());
    }
    co_return json::write_text(*paired);
}

asio::awaitable<CommandAnswer> disconnect_phone(CommandContext context, CommandPayload) {
    auto phone = require_state(context.phone, "disconnect_phone", "app");
    if (!phone) {
        co_return fail_with(phone.error());
    }
    auto status = co_await (*phone)->disconnect_phone();
    if (!status) {
        co_return fail_with(status.error());
    }
    co_return json::write_text(*status);
}

asio::awaitable<CommandAnswer> get_phone_sync_status(CommandContext context, CommandPayload) {
    auto phone = require_state(context.phone, "get_phone_sync_status", "app");
    if (!phone) {
        co_return fail_with(phone.error());
    }
    auto status = co_await (*phone)->get_phone_sync_status();
    co_return json::write_text(status);
}

}  // namespace tallyfern::commands
