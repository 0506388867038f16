#pragma once

// The one entry point of the page's commands: matches the name against the command table
// (byte for byte), runs a "main" command before returning and a "task" command as a detached
// task on the runtime, and answers the call exactly once. The dispatcher holds no state.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include <asio/awaitable.hpp>

#include "commands/command_answer.hpp"
#include "commands/command_context.hpp"

namespace tallyfern::commands {

enum class CommandRuns : std::uint8_t {
    Main,  // on the calling (event-loop) thread, answered before invoke_handler returns
    Task,  // on the runtime; invoke_handler returns at once
};

using MainCommand = CommandAnswer (*)(const CommandContext&, const CommandPayload&);
using TaskCommand = asio::awaitable<CommandAnswer> (*)(CommandContext, CommandPayload);

struct CommandEntry {
    std::string_view name;
    CommandRuns runs;
    // The body for its kind; both null while the command is not built, which answers as an
    // unknown name.
    MainCommand main = nullptr;
    TaskCommand task = nullptr;
};

// The 32 commands of the page.
std::span<const CommandEntry> command_table();
// The entry with exactly this name, or null.
const CommandEntry* find_command(std::string_view name);

// "Command {name} not found".
std::string command_not_found_message(std::string_view name);

// Handles one call. A name without a command rejects with the not-found text and runs nothing;
// argument failures reject before the body runs. A null reply drops the call.
void invoke_handler(const CommandContext& context, std::string_view name, CommandPayload payload,
                    std::shared_ptr<CommandReply> reply);

}  // namespace tallyfern::commands
