#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "model/timestamp.hpp"
#include "platform/known_folders.hpp"

// The program's log: every part writes through log_write (or the level helpers below) with a
// level, a target naming the area ("config", "plugin:cursor") and a message. Messages are
// redacted of secrets and local paths before they reach the file.
namespace tallyfern::log {

enum class Level : std::uint8_t { Error = 0, Warn = 1, Info = 2, Debug = 3 };

// The level gate: a line is written when its level is at or below it. Read without the lock.
inline std::atomic<std::uint8_t> max_log_level{2};

inline bool log_enabled(Level level) {
    return static_cast<std::uint8_t>(level) <= max_log_level.load(std::memory_order_relaxed);
}
inline void set_max_log_level(Level level) {
    max_log_level.store(static_cast<std::uint8_t>(level), std::memory_order_relaxed);
}
// The gate read back as a level; a value outside 0..3 counts as info.
Level current_log_level();
// "ERROR", "WARN", "INFO" or "DEBUG".
std::string_view level_name(Level level);

// Tallyfern/logs/Tallyfern.log under the per-user local application data; an empty path when
// the platform names no such folder (the log is then disabled, never moved to a shared folder).
std::filesystem::path log_default_path(const platform::KnownFolders& folders);
std::filesystem::path log_default_path();

// Sets the gate and, the first time only, installs the process-wide logger at `path` and opens
// it (a failure prints one notice and leaves the logger installed and disabled).
void log_init(const std::filesystem::path& path, Level level);

// Writes one line when `level` passes the gate; never fails towards the caller.
void log_write(Level level, std::string_view target, std::string_view message);

// The installed logger's file, else log_default_path().
std::filesystem::path log_current_path();

// One log line without its final line feed: time, level, target and message, with line breaks
// of the target and message escaped as \n and \r so that no text can start a line of its own.
// `message` must already be redacted.
std::string format_log_line(Timestamp time, Level level, std::string_view target,
                            std::string_view message);

// Replaces the process-wide logger (unlike log_init) so a test can point it at a file of its
// own, with a size cap of its choosing. An empty path removes the logger.
void log_install_for_testing(const std::filesystem::path& path, Level level,
                             std::uint64_t limit = 10'000'000);

// Formatting helpers: the gate is tested before the message is built.
template <class... Args>
void log_message(Level level, std::string_view target, fmt::format_string<Args...> format,
                 Args&&... args) {
    if (!log_enabled(level)) {
        return;
    }
    if constexpr (sizeof...(Args) == 0) {
        const fmt::string_view text = format;
        log_write(level, target, std::string_view(text.data(), text.size()));
    } else {
        log_write(level, target, fmt::format(format, std::forward<Args>(args)...));
    }
}
template <class... Args>
void log_error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log_message(Level::Error, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void log_warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log_message(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void log_info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log_message(Level::Info, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void log_debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log_message(Level::Debug, target, format, std::forward<Args>(args)...);
}

}  // namespace tallyfern::log
