#pragma once

// Where the running instance listens for a second start, and the one message a second start
// sends it.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/environment.hpp"
#include "platform/known_folders.hpp"

namespace tallyfern::app {

// The whole hand-over: a second start asks the running one to bring its window forward.
inline constexpr std::string_view kHandoverMessage = "reveal\n";
// The most a listener reads from one peer before it drops it.
inline constexpr std::size_t kHandoverReadCap = 64;

// The instance socket: $XDG_RUNTIME_DIR/<identifier>/instance, or, without an absolute
// XDG_RUNTIME_DIR, the program's own state folder (local application data + identifier). Never
// a shared temporary folder. Fails when neither folder is known or the path is too long for a
// local socket.
[[nodiscard]] std::expected<std::filesystem::path, std::string> instance_socket_path(
    const platform::Environment& environment, const platform::KnownFolders& folders,
    std::string_view identifier);

// Creates the socket's folder (0700) and checks that it is a folder of this user that nobody
// else may enter.
[[nodiscard]] std::expected<void, std::string> prepare_instance_folder(
    const std::filesystem::path& socket_path);

// Whether `bytes` is the hand-over message exactly.
bool is_handover_message(std::string_view bytes);

}  // namespace tallyfern::app
