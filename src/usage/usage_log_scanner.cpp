#include "usage/usage_log_scanner.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <mutex>
#include <set>
#include <utility>

#include "log/log.hpp"
#include "usage/text.hpp"

namespace tallyfern::usage {

namespace {

struct WarningMarks {
    std::mutex mutex;
    std::set<std::pair<std::string, std::string>, std::less<>> pairs;
};

WarningMarks& warning_marks() {
    static WarningMarks marks;
    return marks;
}

// Buffers above this size are released after use instead of being kept for the next file.
constexpr std::size_t kKeptBufferBytes = 64u << 20;

}  // namespace

std::string LogScanError::display_text() const {
    if (kind_ == Kind::Storage && storage_) {
        return std::string(storage_->display_text());
    }
    return "The local usage cache could not be encoded: " + encode_message_;
}

std::int64_t modified_nanos_from(std::int64_t seconds, std::int64_t nanos) {
    constexpr auto lo = static_cast<__int128>(std::numeric_limits<std::int64_t>::min());
    constexpr auto hi = static_cast<__int128>(std::numeric_limits<std::int64_t>::max());
    __int128 v = static_cast<__int128>(seconds) * 1'000'000'000;
    v = v < lo ? lo : v > hi ? hi : v;
    v += nanos;
    v = v < lo ? lo : v > hi ? hi : v;
    return static_cast<std::int64_t>(v);
}

bool usage_log_warning_mark(std::string_view source_id, const std::filesystem::path& path,
                            bool insert) {
    WarningMarks& marks = warning_marks();
    std::lock_guard lock(marks.mutex);
    auto key = std::make_pair(std::string(source_id), path.string());
    if (insert) {
        return marks.pairs.insert(std::move(key)).second;
    }
    marks.pairs.erase(key);
    return false;
}

void warn_unreadable_usage_log(std::string_view source_id, const std::filesystem::path& path) {
    if (usage_log_warning_mark(source_id, path, true)) {
        const std::string target = "plugin:" + std::string(source_id);
        log::log_write(log::Level::Warn, target,
                       "Could not read a local usage log; skipped it for this refresh");
    }
}

namespace detail {

StatOutcome stat_log_file(const std::filesystem::path& path, FileFingerprint& out) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? StatOutcome::Absent : StatOutcome::Failed;
    }
    out.size = static_cast<std::int64_t>(st.st_size);
    out.modified_nanos = modified_nanos_from(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    return StatOutcome::Found;
}

std::optional<std::string_view> read_log_text(const std::filesystem::path& path) {
    thread_local std::string buffer;
    if (buffer.capacity() > kKeptBufferBytes) {
        std::string().swap(buffer);
    }
    // Non-blocking, so that a pipe put in place of a log cannot hang the scan; only regular
    // files are read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    const std::size_t expected = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    std::size_t used = 0;
    buffer.resize(expected + 1);
    for (;;) {
        if (used == buffer.size()) {
            buffer.resize(buffer.size() * 2 + 4096);
        }
        const ssize_t n = ::read(fd, buffer.data() + used, buffer.size() - used);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        used += static_cast<std::size_t>(n);
    }
    ::close(fd);
    const std::string_view text(buffer.data(), used);
    if (!is_valid_utf8(text)) {
        return std::nullopt;
    }
    return text;
}

void log_cache_hit(std::string_view source_id) {
    log::log_debug("cache", "local usage cache hit for {}", source_id);
}

void log_cache_miss(std::string_view source_id) {
    log::log_debug("cache", "local usage cache miss for {}", source_id);
}

std::optional<storage::StorageError> drop_unreadable(LogCacheRows& rows, std::string_view source_id,
                                                     const std::filesystem::path& path, bool warn) {
    if (warn) {
        warn_unreadable_usage_log(source_id, path);
    } else {
        usage_log_warning_mark(source_id, path, false);
    }
    if (auto removed = rows.remove(source_id, path); !removed) {
        return std::move(removed.error());
    }
    return std::nullopt;
}

}  // namespace detail

}  // namespace tallyfern::usage
