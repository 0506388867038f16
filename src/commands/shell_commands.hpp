#pragma once

// The update and phone-sync commands, routed to the bodies the shell supplies.

#include <asio/awaitable.hpp>

#include "commands/command_answer.hpp"
#include "commands/command_context.hpp"

namespace tallyfern::commands {

// Tasks; they reject with a CommandError object.
asio::awaitable<CommandAnswer> check_for_updates(CommandContext context, CommandPayload payload);
asio::awaitable<CommandAnswer> install_update(CommandContext context, CommandPayload payload);
CommandAnswer open_update_page(const CommandContext& context, const CommandPayload& payload);

asio::awaitable<CommandAnswer> pair_phone(CommandContext context, CommandPayload payload);
// The phone commands run on the runtime: their keyring and file work never blocks the caller.
asio::awaitable<CommandAnswer> disconnect_phone(CommandContext context, CommandPayload payload);
asio::awaitable<CommandAnswer> get_phone_sync_status(CommandContext context,
                                                     CommandPayload payload);

}  // namespace tallyfern::commands
