#pragma once

// The process entry's pieces that need no window system: the headless-mode switch and the
// configuration thread.

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallyfern::app {

inline constexpr std::size_t kConfigThreadStackBytes = 8 * 1024 * 1024;
inline constexpr std::string_view kConfigThreadName = "app-config";
inline constexpr std::string_view kConfigThreadFailure = "unable to create thread with 8MiB stack";
// The exit code of a start that could not build or run the application.
inline constexpr int kExitBuildFailure = 101;

// Whether any argument is exactly "--once".
bool is_headless_command_line(const std::vector<std::string>& args);

// The headless phone sync over the program's phone providers: its exit code when an argument
// is exactly "--once", else none. The bytes of every "--token" value in argv are overwritten
// once copied, so that other users' process lists do not show it. Creates no Qt object.
std::optional<int> run_headless_sync(int argc, char** argv);

// Runs `body` on a new thread with an 8 MiB stack and its own name, and joins it. Fails with
// kConfigThreadFailure when the thread cannot be created.
[[nodiscard]] std::expected<void, std::string> run_on_config_thread(std::function<void()> body);

}  // namespace tallyfern::app
