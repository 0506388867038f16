#pragma once

#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/storage_error.hpp"
#include "usage/log_cache_rows.hpp"
#include "usage/usage_events.hpp"

namespace tallyfern::usage {

// Why a scan failed: a cache row could not be looked up, stored or deleted, or the events could
// not be encoded.
class LogScanError {
  public:
    enum class Kind { Storage, Encode };

    static LogScanError storage(storage::StorageError error) {
        return LogScanError(Kind::Storage, std::move(error), {});
    }
    static LogScanError encode(std::string message) {
        return LogScanError(Kind::Encode, std::nullopt, std::move(message));
    }

    Kind kind() const { return kind_; }
    // Set for Kind::Storage.
    const std::optional<storage::StorageError>& storage_error() const { return storage_; }
    std::string display_text() const;

  private:
    LogScanError(Kind kind, std::optional<storage::StorageError> s, std::string m)
        : kind_(kind), storage_(std::move(s)), encode_message_(std::move(m)) {}
    Kind kind_;
    std::optional<storage::StorageError> storage_;
    std::string encode_message_;
};

// A file's events: nothing when the file was skipped because it could not be examined or read.
template <class Event>
using ScanResult = std::expected<std::optional<std::vector<Event>>, LogScanError>;

// Size and last-write time (signed nanoseconds since 1970-01-01T00:00:00Z) of a file.
struct FileFingerprint {
    std::int64_t size = 0;
    std::int64_t modified_nanos = 0;
};

// Whole seconds times 1e9 plus the nanoseconds, clamped to the signed 64-bit range.
std::int64_t modified_nanos_from(std::int64_t seconds, std::int64_t nanos);

// Marks of files already warned about, as (source id, path) pairs for the life of the process.
// With `insert` set, adds the pair and tells whether it was new; otherwise removes it and
// reports false.
bool usage_log_warning_mark(std::string_view source_id, const std::filesystem::path& path,
                            bool insert);
// Logs once per (source id, path) that a local usage log could not be read.
void warn_unreadable_usage_log(std::string_view source_id, const std::filesystem::path& path);

namespace detail {

enum class StatOutcome { Found, Absent, Failed };
StatOutcome stat_log_file(const std::filesystem::path& path, FileFingerprint& out);
// Reads the whole file; nothing when it cannot be read or is not valid UTF-8. The view stays
// valid until the next call on the same thread.
std::optional<std::string_view> read_log_text(const std::filesystem::path& path);
void log_cache_hit(std::string_view source_id);
void log_cache_miss(std::string_view source_id);
// Warns (once) about the file and deletes its row; the storage failure of the delete, if any.
std::optional<storage::StorageError> drop_unreadable(LogCacheRows& rows, std::string_view source_id,
                                                     const std::filesystem::path& path, bool warn);

}  // namespace detail

// Reads one log file on behalf of one source, through the cache: a file whose size and
// modification time match its row, and whose stored events carry `schema_version`, is not read;
// otherwise its whole text is given to `parse` and the events are stored under the file's
// fingerprint taken before the read.
template <class Event, class Parse>
ScanResult<Event> scan_usage_logs(LogCacheRows& rows, std::string_view source_id,
                                  const std::filesystem::path& path, std::uint8_t schema_version,
                                  Parse&& parse) {
    FileFingerprint fp;
    if (const auto outcome = detail::stat_log_file(path, fp);
        outcome != detail::StatOutcome::Found) {
        // An absent file is no news; any other failure is warned about once.
        const bool warn = outcome == detail::StatOutcome::Failed;
        if (auto err = detail::drop_unreadable(rows, source_id, path, warn)) {
            return std::unexpected(LogScanError::storage(std::move(*err)));
        }
        return std::optional<std::vector<Event>>();
    }

    auto cached = rows.load(source_id, path, fp.size, fp.modified_nanos);
    if (!cached) {
        return std::unexpected(LogScanError::storage(std::move(cached.error())));
    }
    if (cached->has_value()) {
        auto decoded = deserialize_cached_log_events<Event>(**cached);
        if (decoded && decoded->schema_version == schema_version) {
            usage_log_warning_mark(source_id, path, false);
            detail::log_cache_hit(source_id);
            return std::optional<std::vector<Event>>(std::move(decoded->events));
        }
    }

    const std::optional<std::string_view> text = detail::read_log_text(path);
    if (!text) {
        if (auto err = detail::drop_unreadable(rows, source_id, path, true)) {
            return std::unexpected(LogScanError::storage(std::move(*err)));
        }
        return std::optional<std::vector<Event>>();
    }
    usage_log_warning_mark(source_id, path, false);
    detail::log_cache_miss(source_id);

    CachedLogEvents<Event> record;
    record.schema_version = schema_version;
    record.events = parse(*text);
    std::string payload;
    try {
        payload = serialize_cached_log_events(record);
    } catch (const std::exception& e) {
        return std::unexpected(LogScanError::encode(e.what()));
    }
    if (auto stored = rows.store(source_id, path, fp.size, fp.modified_nanos, payload); !stored) {
        return std::unexpected(LogScanError::storage(std::move(stored.error())));
    }
    return std::optional<std::vector<Event>>(std::move(record.events));
}

// The instances whose parse steps live with their providers: each binds the source id and the
// schema version of its source.
inline constexpr std::string_view kGrokSourceId = "grok";
inline constexpr std::uint8_t kGrokSchemaVersion = 1;
inline constexpr std::string_view kCodexSourceId = "codex";
inline constexpr std::uint8_t kCodexSchemaVersion = 3;
inline constexpr std::uint8_t kClaudeSchemaVersion = 3;

template <class Parse>
ScanResult<grok::TokenEvent> scan_usage_logs_grok(LogCacheRows& rows,
                                                  const std::filesystem::path& path,
                                                  Parse&& grok_parse_log_line) {
    return scan_usage_logs<grok::TokenEvent>(rows, kGrokSourceId, path, kGrokSchemaVersion,
                                             std::forward<Parse>(grok_parse_log_line));
}

template <class Parse>
ScanResult<codex::TokenEvent> scan_usage_logs_codex(LogCacheRows& rows,
                                                    const std::filesystem::path& path,
                                                    Parse&& codex_parse_session_log) {
    return scan_usage_logs<codex::TokenEvent>(rows, kCodexSourceId, path, kCodexSchemaVersion,
                                              std::forward<Parse>(codex_parse_session_log));
}

// `provider_id` is the id of the Claude provider that scans, so that each account keeps its
// own rows.
template <class Parse>
ScanResult<ClaudeTokenEvent> scan_usage_logs_claude(LogCacheRows& rows,
                                                    std::string_view provider_id,
                                                    const std::filesystem::path& path,
                                                    Parse&& claude_parse_usage_log) {
    return scan_usage_logs<ClaudeTokenEvent>(rows, provider_id, path, kClaudeSchemaVersion,
                                             std::forward<Parse>(claude_parse_usage_log));
}

}  // namespace tallyfern::usage
