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
CommandAnswer disconnect_phone(const CommandContext& context, const CommandPayload& payload);
CommandAnswer get_phone_sync_status(const CommandContext& context, const CommandPayload& payload);

}  // namespace tallyfern::commands
