#pragma once

#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "storage/storage_error.hpp"
#include "usage/file_fingerprint.hpp"
#include "usage/log_cache_rows.hpp"
#include "usage/log_reader.hpp"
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

// A file's events as a pass hands them out, shared with the pass's memory of them: null when the
// file was skipped because it could not be examined or read.
template <class Event>
using SharedEvents = std::shared_ptr<const std::vector<Event>>;
template <class Event>
using PassScanResult = std::expected<SharedEvents<Event>, LogScanError>;

// Whole seconds times 1e9 plus the nanoseconds, clamped to the signed 64-bit range.
std::int64_t modified_nanos_from(std::int64_t seconds, std::int64_t nanos);

// Marks of files already warned about, as (source id, path) pairs for the life of the process.
// With `insert` set, adds the pair and tells whether it was new; otherwise removes it and
// reports false.
bool usage_log_warning_mark(std::string_view source_id, const std::filesystem::path& path,
                            bool insert);
// Logs once per (source id, path) that a local usage log could not be read.
void warn_unreadable_usage_log(std::string_view source_id, const std::filesystem::path& path);

// A parse step that reads a file line by line: `parse_line(line, events)` is called for each
// line that contains `needle` (every line when the needle is empty), in order, and appends the
// line's events; it may carry state from one line to the next. The scanner then reads the file
// in pieces of bounded size instead of whole. A parse step of any other form is called once with
// the whole text of the file and returns its events.
template <class ParseLine>
struct LineStep {
    std::string_view needle;
    ParseLine parse_line;
};
template <class ParseLine>
LineStep(std::string_view, ParseLine) -> LineStep<ParseLine>;

namespace detail {

template <class T>
struct IsLineStep : std::false_type {};
template <class P>
struct IsLineStep<LineStep<P>> : std::true_type {};

// The last folder that a pass looked a file up in, kept open.
class OpenFolder {
  public:
    OpenFolder() = default;
    ~OpenFolder();
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    // A descriptor of the folder (opened when it is not the last one), or -1.
    int open(std::string_view folder);

  private:
    std::string path_;
    int fd_ = -1;
};

// Where a file is opened from: its name in an open folder, or (folder AT_FDCWD) its path.
struct FileLocation {
    int folder;
    const char* name;
};
// The file's location, through `folder` when one is given and its folder can be opened.
FileLocation locate_log_file(const std::filesystem::path& path, OpenFolder* folder);

enum class StatOutcome { Found, Absent, Failed };
// The file's metadata, following links.
StatOutcome stat_log_file(const FileLocation& file, FileFingerprint& out);
StatOutcome stat_log_file(const std::filesystem::path& path, FileFingerprint& out);
void log_cache_hit(std::string_view source_id);
void log_cache_miss(std::string_view source_id);
// Warns (once) about the file and deletes its row; the storage failure of the delete, if any.
std::optional<storage::StorageError> drop_unreadable(LogCacheRows& rows, std::string_view source_id,
                                                     const std::filesystem::path& path, bool warn);

// The events of a stored row's text when it decodes and carries `schema_version`; otherwise null.
template <class Event>
std::shared_ptr<const void> decode_cached_row(std::string_view text, std::uint8_t schema_version) {
    auto decoded = deserialize_cached_log_events<Event>(text);
    if (!decoded || decoded->schema_version != schema_version) {
        return nullptr;
    }
    return std::make_shared<const std::vector<Event>>(std::move(decoded->events));
}
using DecodeCachedRow = std::shared_ptr<const void> (*)(std::string_view, std::uint8_t);

// Reads the file and runs the parse step over it; nothing when the file cannot be read or is
// not valid UTF-8.
template <class Event, class Step>
std::optional<std::vector<Event>> read_and_parse(const std::filesystem::path& path,
                                                 const FileLocation& file, Step& step) {
    if constexpr (IsLineStep<std::remove_cvref_t<Step>>::value) {
        using ParseLine = decltype(step.parse_line);
        struct Sink final : LineSink {
            explicit Sink(ParseLine& p) : parse(p) {}
            void line(std::string_view text) override { parse(text, events); }
            ParseLine& parse;
            std::vector<Event> events;
        };
        Sink sink(step.parse_line);
        if (!read_log_lines_at(file.folder, file.name, step.needle, sink)) {
            return std::nullopt;
        }
        return std::move(sink.events);
    } else {
        const std::optional<std::string_view> text = read_log_text(path);
        if (!text) {
            return std::nullopt;
        }
        return std::vector<Event>(step(*text));
    }
}

}  // namespace detail

// One collector's pass over log files: each file is scanned through the cache, and the rows of
// the files that had to be parsed are kept in memory and written together, in one transaction,
// by commit() (and on the way whenever they grow large), never while a file is being read. A
// process that ends before the commit loses only those rows; the next pass parses the files
// again. Rows not committed when the pass is dropped are dropped with it.
//
// Events already decoded or parsed are remembered with the cache rows (LogCacheRows::recall),
// so a file unchanged since it was last seen costs one metadata query.
class LogScanPass {
  public:
    explicit LogScanPass(LogCacheRows& rows) : rows_(rows) {}
    LogScanPass(const LogScanPass&) = delete;
    LogScanPass& operator=(const LogScanPass&) = delete;

    // Reads one log file on behalf of one source, through the cache: a file whose size and
    // modification time match its row, and whose stored events carry `schema_version`, is not
    // read; otherwise it is given to the parse step `step` (a LineStep, or a step over the whole
    // text) and the events are buffered for the store under the file's fingerprint taken before
    // the read.
    template <class Event, class Step>
    PassScanResult<Event> scan(std::string_view source_id, const std::filesystem::path& path,
                               std::uint8_t schema_version, Step&& step);

    // Writes the buffered rows in one transaction and clears the buffer, whatever the outcome.
    [[nodiscard]] std::expected<void, LogScanError> commit();

    // Ends the pass over the source's files: commits, then deletes the rows of the source whose
    // path is not among `handed`, which must be every path handed to scan() for the source in
    // this pass (LogCacheRows::prune). The prune is left out when the rows are known to be
    // exactly files that this pass found unchanged or stored.
    [[nodiscard]] std::expected<void, LogScanError> finish(
        std::string_view source_id, const std::vector<std::filesystem::path>& handed);

    std::size_t buffered_rows() const { return pending_.size(); }

  private:
    struct Parsed {
        std::uint8_t schema_version = 0;
        std::type_index type = typeid(void);
        std::shared_ptr<const void> events;
        std::uint64_t pass = 0;
    };
    // A stored row decoded as the rows were read: null events when its text does not decode
    // to events of this type and schema version.
    struct DecodedRow {
        FileFingerprint fingerprint;
        std::uint8_t schema_version = 0;
        std::type_index type = typeid(void);
        std::shared_ptr<const void> events;
    };
    // A stored row by path; each is handed out once.
    struct StoredEntry {
        std::string path;
        DecodedRow row;
        bool taken = false;
    };
    // The pass's number with the rows of one source, and the source's rows with their events
    // decoded (or, where the rows cannot give them, their fingerprints), read in one statement
    // when files are not answered from memory: a file whose fingerprint has no row is not looked
    // up (a row stored meanwhile by another pass is then missed, and the file parsed).
    struct SourcePass {
        std::string source_id;
        std::uint64_t number = 0;
        int unanswered = 0;
        bool listed = false;
        std::optional<std::vector<StoredEntry>> stored;  // sorted by path, each path once
        std::size_t next_stored = 0;                     // the entry after the last one handed out
        std::optional<LogCacheRows::Fingerprints> rows;
    };
    // The file's row under this fingerprint: its events decoded already, or its text.
    struct CachedRow {
        std::shared_ptr<const void> events;
        std::optional<std::string> text;
    };

    // The stored row of the file under this fingerprint, if any; rows read at once are decoded
    // with `decode` as events of `type`.
    [[nodiscard]] storage::StorageResult<CachedRow> cached_row(
        SourcePass& seen, const std::filesystem::path& path, const FileFingerprint& fp,
        std::uint8_t schema_version, std::type_index type, detail::DecodeCachedRow decode);

    SourcePass& source_pass(std::string_view source_id);

    [[nodiscard]] std::expected<void, LogScanError> buffer(storage::CachedLogRow row,
                                                           Parsed parsed);
    // drop_unreadable, also for a row of the file buffered earlier in this pass.
    std::optional<storage::StorageError> drop(std::string_view source_id,
                                              const std::filesystem::path& path, bool warn);

    LogCacheRows& rows_;
    detail::OpenFolder folder_;
    std::vector<SourcePass> sources_;
    std::vector<storage::CachedLogRow> pending_;
    std::vector<Parsed> parsed_;
    std::size_t pending_bytes_ = 0;
};

template <class Event, class Step>
PassScanResult<Event> LogScanPass::scan(std::string_view source_id,
                                        const std::filesystem::path& path,
                                        std::uint8_t schema_version, Step&& step) {
    SourcePass& seen = source_pass(source_id);
    const std::uint64_t pass = seen.number;
    const detail::FileLocation file = detail::locate_log_file(path, &folder_);
    FileFingerprint fp;
    if (const auto outcome = detail::stat_log_file(file, fp);
        outcome != detail::StatOutcome::Found) {
        // An absent file is no news; any other failure is warned about once.
        const bool warn = outcome == detail::StatOutcome::Failed;
        if (auto err = drop(source_id, path, warn)) {
            return std::unexpected(LogScanError::storage(std::move(*err)));
        }
        return SharedEvents<Event>();
    }

    const std::type_index type(typeid(Event));
    if (auto kept = rows_.recall(source_id, path, fp, schema_version, type, pass)) {
        usage_log_warning_mark(source_id, path, false);
        detail::log_cache_hit(source_id);
        return std::static_pointer_cast<const std::vector<Event>>(std::move(kept));
    }

    constexpr detail::DecodeCachedRow decode = &detail::decode_cached_row<Event>;
    auto cached = cached_row(source_pass(source_id), path, fp, schema_version, type, decode);
    if (!cached) {
        return std::unexpected(LogScanError::storage(std::move(cached.error())));
    }
    std::shared_ptr<const void> stored = std::move(cached->events);
    if (!stored && cached->text) {
        stored = decode(*cached->text, schema_version);
    }
    if (stored) {
        auto events = std::static_pointer_cast<const std::vector<Event>>(std::move(stored));
        rows_.remember(source_id, path, fp, schema_version, type, events, pass);
        usage_log_warning_mark(source_id, path, false);
        detail::log_cache_hit(source_id);
        return events;
    }

    std::optional<std::vector<Event>> parsed = detail::read_and_parse<Event>(path, file, step);
    if (!parsed) {
        if (auto err = drop(source_id, path, true)) {
            return std::unexpected(LogScanError::storage(std::move(*err)));
        }
        return SharedEvents<Event>();
    }
    usage_log_warning_mark(source_id, path, false);
    detail::log_cache_miss(source_id);

    CachedLogEvents<Event> record;
    record.schema_version = schema_version;
    record.events = std::move(*parsed);
    std::string payload;
    try {
        payload = serialize_cached_log_events(record);
    } catch (const std::exception& e) {
        return std::unexpected(LogScanError::encode(e.what()));
    }
    auto events = std::make_shared<const std::vector<Event>>(std::move(record.events));
    if (auto buffered = buffer(storage::CachedLogRow{std::string(source_id), path, fp.size,
                                                     fp.modified_nanos, std::move(payload)},
                               Parsed{schema_version, type, events, pass});
        !buffered) {
        return std::unexpected(std::move(buffered.error()));
    }
    return events;
}

// Reads one log file through the cache as a pass of its own (LogScanPass): the row of a file
// that had to be parsed is stored before the events are returned.
template <class Event, class Step>
ScanResult<Event> scan_usage_logs(LogCacheRows& rows, std::string_view source_id,
                                  const std::filesystem::path& path, std::uint8_t schema_version,
                                  Step&& step) {
    LogScanPass pass(rows);
    auto scanned = pass.scan<Event>(source_id, path, schema_version, std::forward<Step>(step));
    if (!scanned) {
        return std::unexpected(std::move(scanned.error()));
    }
    if (!*scanned) {
        return std::optional<std::vector<Event>>();
    }
    if (auto committed = pass.commit(); !committed) {
        return std::unexpected(std::move(committed.error()));
    }
    return std::optional<std::vector<Event>>(**scanned);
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
