#include "usage/usage_log_scanner.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
    // The size of `pairs`, read without the lock: clearing a mark when there is none (every
    // file read successfully) costs nothing.
    std::atomic<std::size_t> count{0};
};

WarningMarks& warning_marks() {
    static WarningMarks marks;
    return marks;
}

// A pass writes its buffered rows once their payloads hold this much: batches of a few MiB keep
// the rows' memory and each commit's pages warm (16 MiB scanned several percent slower).
constexpr std::size_t kPassBufferBytes = 4u << 20;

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
    if (!insert && marks.count.load(std::memory_order_acquire) == 0) {
        return false;
    }
    std::lock_guard lock(marks.mutex);
    auto key = std::make_pair(std::string(source_id), path.string());
    bool added = false;
    if (insert) {
        added = marks.pairs.insert(std::move(key)).second;
    } else {
        marks.pairs.erase(key);
    }
    marks.count.store(marks.pairs.size(), std::memory_order_release);
    return added;
}

void warn_unreadable_usage_log(std::string_view source_id, const std::filesystem::path& path) {
    if (usage_log_warning_mark(source_id, path, true)) {
        const std::string target = "plugin:" + std::string(source_id);
        log::log_write(log::Level::Warn, target,
                       "Could not read a local usage log; skipped it for this refresh");
    }
}

namespace detail {

namespace {

StatOutcome stat_outcome(int rc, const struct stat& st, FileFingerprint& out) {
    if (rc != 0) {
        return errno == ENOENT || errno == ENOTDIR ? StatOutcome::Absent : StatOutcome::Failed;
    }
    out.size = static_cast<std::int64_t>(st.st_size);
    out.modified_nanos = modified_nanos_from(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    return StatOutcome::Found;
}

}  // namespace

OpenFolder::~OpenFolder() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

int OpenFolder::open(std::string_view folder) {
    if (fd_ >= 0 && folder == path_) {
        return fd_;
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    path_.assign(folder);
    fd_ = ::open(path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return fd_;
}

FileLocation locate_log_file(const std::filesystem::path& path, OpenFolder* folder) {
    // The name is looked up in its folder, kept open for the next file there: a pass over a
    // folder of logs walks the folder's path once.
    const std::string& text = path.native();
    if (folder != nullptr) {
        const std::size_t slash = text.rfind('/');
        if (slash != std::string::npos && slash + 1 < text.size()) {
            const std::string_view dir =
                slash == 0 ? std::string_view("/") : std::string_view(text).substr(0, slash);
            if (const int fd = folder->open(dir); fd >= 0) {
                return {fd, text.c_str() + slash + 1};
            }
        }
    }
    return {AT_FDCWD, text.c_str()};
}

StatOutcome stat_log_file(const FileLocation& file, FileFingerprint& out) {
    struct stat st {};
    return stat_outcome(::fstatat(file.folder, file.name, &st, 0), st, out);
}

StatOutcome stat_log_file(const std::filesystem::path& path, FileFingerprint& out) {
    return stat_log_file(FileLocation{AT_FDCWD, path.c_str()}, out);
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

std::expected<void, LogScanError> LogScanPass::buffer(storage::CachedLogRow row, Parsed parsed) {
    pending_bytes_ += row.events_json.size() + row.file.native().size();
    pending_.push_back(std::move(row));
    parsed_.push_back(std::move(parsed));
    if (pending_bytes_ >= kPassBufferBytes) {
        return commit();
    }
    return {};
}

std::expected<void, LogScanError> LogScanPass::commit() {
    if (pending_.empty()) {
        return {};
    }
    auto stored = rows_.store_batch(pending_);
    if (stored) {
        for (std::size_t i = 0; i < pending_.size(); ++i) {
            const storage::CachedLogRow& row = pending_[i];
            rows_.remember(row.source_id, row.file, {row.size, row.modified_nanos},
                           parsed_[i].schema_version, parsed_[i].type, std::move(parsed_[i].events),
                           parsed_[i].pass);
        }
    }
    pending_.clear();
    parsed_.clear();
    pending_bytes_ = 0;
    if (!stored) {
        return std::unexpected(LogScanError::storage(std::move(stored.error())));
    }
    return {};
}

LogScanPass::SourcePass& LogScanPass::source_pass(std::string_view source_id) {
    for (SourcePass& seen : sources_) {
        if (seen.source_id == source_id) {
            return seen;
        }
    }
    const std::uint64_t number = rows_.begin_pass(source_id);
    return sources_.emplace_back(
        SourcePass{std::string(source_id), number, 0, false, std::nullopt, 0, std::nullopt});
}

storage::StorageResult<LogScanPass::CachedRow> LogScanPass::cached_row(
    SourcePass& seen, const std::filesystem::path& path, const FileFingerprint& fp,
    std::uint8_t schema_version, std::type_index type, detail::DecodeCachedRow decode) {
    const auto load = [&]() -> storage::StorageResult<CachedRow> {
        auto text = rows_.load(seen.source_id, path, fp.size, fp.modified_nanos);
        if (!text) {
            return std::unexpected(std::move(text.error()));
        }
        return CachedRow{nullptr, std::move(*text)};
    };
    // A pass of one file looks it up; a pass of many reads the rows at its second file that
    // memory does not answer, and decodes each as it comes from the statement.
    if (!seen.listed && ++seen.unanswered < 2) {
        return load();
    }
    if (!seen.listed) {
        std::vector<StoredEntry> decoded;
        auto visited = rows_.visit_stored_rows(
            seen.source_id, [&](std::string_view stored_path, const FileFingerprint& stored_fp,
                                std::string_view text) {
                decoded.push_back(StoredEntry{
                    std::string(stored_path),
                    DecodedRow{stored_fp, schema_version, type, decode(text, schema_version)}});
            });
        if (!visited) {
            return std::unexpected(std::move(visited.error()));
        }
        if (*visited) {
            // Files come in path order, mostly as the rows do: the next entry is tried first.
            const auto by_path = [](const StoredEntry& a, const StoredEntry& b) {
                return a.path < b.path;
            };
            if (!std::is_sorted(decoded.begin(), decoded.end(), by_path)) {
                std::stable_sort(decoded.begin(), decoded.end(), by_path);
            }
            // The first row of a path counts.
            decoded.erase(std::unique(decoded.begin(), decoded.end(),
                                      [](const StoredEntry& a, const StoredEntry& b) {
                                          return a.path == b.path;
                                      }),
                          decoded.end());
            seen.stored = std::move(decoded);
        } else {
            auto listed = rows_.fingerprints(seen.source_id);
            if (!listed) {
                return std::unexpected(std::move(listed.error()));
            }
            seen.rows = std::move(*listed);
        }
        seen.listed = true;
    }
    if (seen.stored) {
        // Each row is handed out once and then let go.
        std::vector<StoredEntry>& stored = *seen.stored;
        const std::string& wanted = path.native();
        std::size_t at = seen.next_stored;
        if (at >= stored.size() || stored[at].path != wanted) {
            const auto it = std::lower_bound(
                stored.begin(), stored.end(), wanted,
                [](const StoredEntry& e, const std::string& p) { return e.path < p; });
            if (it == stored.end() || it->path != wanted) {
                return CachedRow{};
            }
            at = static_cast<std::size_t>(it - stored.begin());
        }
        seen.next_stored = at + 1;
        if (stored[at].taken) {
            return CachedRow{};
        }
        stored[at].taken = true;
        const DecodedRow found = std::move(stored[at].row);
        if (found.fingerprint != fp) {
            return CachedRow{};
        }
        if (found.schema_version != schema_version || found.type != type) {
            // Decoded as other events: the row is read again.
            return load();
        }
        return CachedRow{found.events, std::nullopt};
    }
    if (seen.rows) {
        const auto row = seen.rows->find(path.native());
        if (row == seen.rows->end() || row->second != fp) {
            return CachedRow{};
        }
    }
    return load();
}

std::expected<void, LogScanError> LogScanPass::finish(
    std::string_view source_id, const std::vector<std::filesystem::path>& handed) {
    if (auto committed = commit(); !committed) {
        return committed;
    }
    SourcePass& seen = source_pass(source_id);
    // Every row of the source was recalled or remembered by this pass (those are rows of
    // files it was handed): no row would go.
    if (const auto found = rows_.seen_in_pass(source_id, seen.number)) {
        auto rows = rows_.count(source_id);
        if (!rows) {
            return std::unexpected(LogScanError::storage(std::move(rows.error())));
        }
        if (*rows && **rows == static_cast<std::int64_t>(*found)) {
            return {};
        }
    }
    if (auto pruned = rows_.prune(source_id, handed); !pruned) {
        return std::unexpected(LogScanError::storage(std::move(pruned.error())));
    }
    return {};
}

std::optional<storage::StorageError> LogScanPass::drop(std::string_view source_id,
                                                       const std::filesystem::path& path,
                                                       bool warn) {
    for (std::size_t i = pending_.size(); i-- > 0;) {
        if (pending_[i].source_id == source_id && pending_[i].file.native() == path.native()) {
            pending_bytes_ -= pending_[i].events_json.size() + pending_[i].file.native().size();
            pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
            parsed_.erase(parsed_.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    return detail::drop_unreadable(rows_, source_id, path, warn);
}

}  // namespace tallyfern::usage
