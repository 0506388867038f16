#pragma once

// Decoding a command's parameters: the shared state it needs and its JSON arguments. Each
// failure is the whole rejection text; decoding stops at the first one.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "commands/command_context.hpp"
#include "model/timestamp.hpp"
#include "platform/credential_store.hpp"

namespace tallyfern::commands {

template <class T>
using Decoded = std::expected<T, std::string>;

// "command {command} expected a value for key {key} but the IPC call used a bytes payload".
std::string bytes_payload_message(std::string_view command, std::string_view key);
// "command {command} cannot run: `{name}` is not available", for a shared state that setup
// did not install.
std::string missing_state_message(std::string_view command, std::string_view name);

// The pointer itself, or the missing-state text naming the parameter.
template <class P>
[[nodiscard]] Decoded<P> require_state(const P& state, std::string_view command,
                                       std::string_view name) {
    if (!state) {
        return std::unexpected(missing_state_message(command, name));
    }
    return state;
}

// The refresh engine's handle for a command that needs the service, the settings and the
// pace-alert memory (the parameters `service`, `settings` and `notifications`).
[[nodiscard]] Decoded<service::RefreshApp> require_refresh_app(const CommandContext& context,
                                                               std::string_view command);

// A JSON string, taken as it is.
[[nodiscard]] Decoded<std::string> read_text_arg(const CommandPayload& payload,
                                                 std::string_view command, std::string_view key);
// A JSON string holding a secret: its bytes are moved into wiped storage and the payload's copy
// is overwritten, so the payload holds no copy afterwards.
[[nodiscard]] Decoded<platform::SecretBytes> take_secret_arg(CommandPayload& payload,
                                                             std::string_view command,
                                                             std::string_view key);
// A non-negative integer that fits a machine word.
[[nodiscard]] Decoded<std::size_t> read_index_arg(const CommandPayload& payload,
                                                  std::string_view command, std::string_view key);
// A non-negative integer below 2^32.
[[nodiscard]] Decoded<std::uint32_t> read_u32_arg(const CommandPayload& payload,
                                                  std::string_view command, std::string_view key);
// A non-negative integer below 2^64.
[[nodiscard]] Decoded<std::uint64_t> read_u64_arg(const CommandPayload& payload,
                                                  std::string_view command, std::string_view key);
// An RFC 3339 date-time with an offset.
[[nodiscard]] Decoded<Timestamp> read_date_time_arg(const CommandPayload& payload,
                                                    std::string_view command, std::string_view key);

}  // namespace tallyfern::commands
