#include "log/log.hpp"

#include <chrono>
#include <memory>
#include <mutex>

#include "log/log_file.hpp"
#include "log/redaction.hpp"
#include "platform/clock.hpp"

namespace tallyfern::log {
namespace {

// The process-wide logger, created once by log_init and kept for the life of the process.
struct LoggerSlot {
    std::mutex mutex;
    std::unique_ptr<FileLogger> logger;  // guarded by mutex
    bool broken = false;                 // guarded by mutex
    std::atomic<bool> installed{false};
};

LoggerSlot& slot() {
    static LoggerSlot* instance = new LoggerSlot();  // never destroyed: logging may run at exit
    return *instance;
}

void append_escaped(std::string& out, std::string_view text) {
    for (char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
}

}  // namespace

Level current_log_level() {
    const std::uint8_t gate = max_log_level.load(std::memory_order_relaxed);
    return gate <= 3 ? static_cast<Level>(gate) : Level::Info;
}

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Error:
            return "ERROR";
        case Level::Warn:
            return "WARN";
        case Level::Info:
            return "INFO";
        case Level::Debug:
            return "DEBUG";
    }
    return "INFO";
}

std::filesystem::path log_default_path(const platform::KnownFolders& folders) {
    auto local = folders.local_app_data();
    if (!local) {
        return {};
    }
    return *local / "Tallyfern" / "logs" / "Tallyfern.log";
}

std::filesystem::path log_default_path() {
    return log_default_path(*platform::system_known_folders());
}

std::string format_log_line(Timestamp time, Level level, std::string_view target,
                            std::string_view message) {
    using namespace std::chrono;
    const sys_days day = floor<days>(time.sys_seconds());
    const year_month_day date(day);
    const hh_mm_ss clock(time.sys_seconds() - day);
    std::string line = fmt::format(
        "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z [{}] [", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        clock.hours().count(), clock.minutes().count(), clock.seconds().count(),
        time.nanos / 1'000'000, level_name(level));
    append_escaped(line, target);
    line += "] ";
    append_escaped(line, message);
    return line;
}

void log_init(const std::filesystem::path& path, Level level) {
    set_max_log_level(level);
    LoggerSlot& s = slot();
    std::string notice;
    {
        std::lock_guard lock(s.mutex);
        if (s.logger) {
            return;
        }
        auto logger = std::make_unique<FileLogger>(path);
        notice = logger->open();
        s.logger = std::move(logger);
        s.installed.store(true, std::memory_order_release);
    }
    if (!notice.empty()) {
        print_log_disabled_notice(notice);
    }
}

void log_install_for_testing(const std::filesystem::path& path, Level level, std::uint64_t limit) {
    set_max_log_level(level);
    LoggerSlot& s = slot();
    std::string notice;
    {
        std::lock_guard lock(s.mutex);
        s.broken = false;
        if (path.empty()) {
            s.logger.reset();
            s.installed.store(false, std::memory_order_release);
            return;
        }
        auto logger = std::make_unique<FileLogger>(path, limit);
        notice = logger->open();
        s.logger = std::move(logger);
        s.installed.store(true, std::memory_order_release);
    }
    if (!notice.empty()) {
        print_log_disabled_notice(notice);
    }
}

void log_write(Level level, std::string_view target, std::string_view message) {
    if (!log_enabled(level)) {
        return;
    }
    LoggerSlot& s = slot();
    std::string notice;
    try {
        // Redaction, the time and the line are built before the lock is taken.
        const std::string line = format_log_line(platform::SystemClock().now(), level, target,
                                                 log_redact_secrets(message));
        if (!s.installed.load(std::memory_order_acquire)) {
            return;
        }
        std::lock_guard lock(s.mutex);
        if (s.broken) {
            notice = "lock unavailable";
        } else if (s.logger) {
            try {
                notice = s.logger->write(line);
            } catch (...) {
                s.broken = true;
                notice = "lock unavailable";
            }
        }
    } catch (...) {
        return;  // out of memory while building the line: drop it
    }
    if (!notice.empty()) {
        print_log_disabled_notice(notice);
    }
}

std::filesystem::path log_current_path() {
    LoggerSlot& s = slot();
    {
        std::lock_guard lock(s.mutex);
        if (s.logger && !s.broken) {
            return s.logger->path();
        }
    }
    return log_default_path();
}

}  // namespace tallyfern::log
