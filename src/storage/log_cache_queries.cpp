#include "storage/log_cache_queries.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include "storage/query_support.hpp"

namespace tallyfern::storage {
namespace {

using detail::database_error;
using detail::execute;
using detail::kept_bound;
using detail::prepare_bound;
using detail::read_rows;
using detail::write_one;
using detail::write_transaction;

constexpr const char* kLoadStatement =
    "SELECT events_json FROM log_file_cache  WHERE provider_id = ?1 AND path = ?2 AND size = ?3 "
    "AND modified_nanos = ?4";
constexpr const char* kStoreStatement =
    "INSERT INTO log_file_cache(path, size, modified_nanos, events_json, provider_id)  VALUES "
    "(?1, ?2, ?3, ?4, ?5)  ON CONFLICT(provider_id, path) DO UPDATE SET  size = excluded.size,  "
    "modified_nanos = excluded.modified_nanos,  events_json = excluded.events_json";

constexpr const char* kCountStatement =
    "SELECT count(*) FROM log_file_cache WHERE provider_id = ?1";

// A path as stored: its bytes as they are. SQLite keeps and compares TEXT byte for byte, so a
// name that is not valid UTF-8 keys its own row instead of sharing one with every name that
// differs from it only in the bytes that are not UTF-8.
std::string_view path_text(const std::filesystem::path& path) {
    return path.native();
}

sql::Result<void> store_row(sql::Connection& c, std::string_view source_id,
                            const std::filesystem::path& file, std::int64_t size,
                            std::int64_t modified_nanos, std::string_view events_json) {
    auto statement = kept_bound(c, kStoreStatement, path_text(file), size, modified_nanos,
                                events_json, source_id);
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    return (*statement)->run();
}

bool is_separator(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

// A path's parts for comparison: the root, then each name; repeated separators, a trailing
// separator and "." parts after the first do not count.
std::vector<std::string> path_parts(std::string_view text) {
    std::vector<std::string> parts;
    std::size_t pos = 0;
    if (!text.empty() && is_separator(text[0])) {
        parts.emplace_back("/");
    }
    while (pos < text.size()) {
        while (pos < text.size() && is_separator(text[pos])) {
            ++pos;
        }
        std::size_t end = pos;
        while (end < text.size() && !is_separator(text[end])) {
            ++end;
        }
        if (end > pos) {
            std::string_view part = text.substr(pos, end - pos);
            if (part != "." || parts.empty()) {
                parts.emplace_back(part);
            }
        }
        pos = end;
    }
    return parts;
}

}  // namespace

StorageResult<std::optional<std::string>> storage_load_cached_log_events(
    Storage& storage, std::string_view source_id, const std::filesystem::path& file,
    std::int64_t size, std::int64_t modified_nanos) {
    using Result = StorageResult<std::optional<std::string>>;
    return storage.with_connection([&](sql::Connection& c) -> Result {
        auto statement =
            kept_bound(c, kLoadStatement, source_id, path_text(file), size, modified_nanos);
        if (!statement) {
            return database_error<std::optional<std::string>>(std::move(statement.error()));
        }
        auto row = (*statement)->step();
        if (!row) {
            return database_error<std::optional<std::string>>(std::move(row.error()));
        }
        if (!*row) {
            return std::optional<std::string>();
        }
        return detail::first_column_text(**statement);
    });
}

StorageResult<void> storage_store_cached_log_events(Storage& storage, std::string_view source_id,
                                                    const std::filesystem::path& file,
                                                    std::int64_t size, std::int64_t modified_nanos,
                                                    std::string_view events_json) {
    return detail::run_on_connection(storage, [&](sql::Connection& c) {
        return store_row(c, source_id, file, size, modified_nanos, events_json);
    });
}

StorageResult<void> storage_store_cached_log_events_batch(Storage& storage,
                                                          std::span<const CachedLogRow> rows) {
    if (rows.empty()) {
        return {};
    }
    return write_transaction(storage, [&](sql::Connection& tx) -> sql::Result<void> {
        for (const CachedLogRow& row : rows) {
            if (auto stored = store_row(tx, row.source_id, row.file, row.size, row.modified_nanos,
                                        row.events_json);
                !stored) {
                return stored;
            }
        }
        return {};
    });
}

StorageResult<void> storage_delete_cached_log_file(Storage& storage, std::string_view source_id,
                                                   const std::filesystem::path& file) {
    const std::string_view path = path_text(file);
    return write_one(storage, "DELETE FROM log_file_cache WHERE provider_id = ?1 AND path = ?2",
                     source_id, path);
}

StorageResult<std::int64_t> storage_count_cached_log_files(Storage& storage,
                                                           std::string_view source_id) {
    return storage.with_connection([&](sql::Connection& c) -> StorageResult<std::int64_t> {
        auto statement = kept_bound(c, kCountStatement, source_id);
        if (!statement) {
            return database_error<std::int64_t>(std::move(statement.error()));
        }
        auto row = (*statement)->step();
        if (!row) {
            return database_error<std::int64_t>(std::move(row.error()));
        }
        if (!*row) {
            return 0;
        }
        auto count = (*statement)->column_int64(0);
        if (!count) {
            return database_error<std::int64_t>(std::move(count.error()));
        }
        return *count;
    });
}

namespace {

// Path, size and modification time in a row's first three columns.
sql::Result<CachedLogFingerprint> read_fingerprint(sql::Statement& s) {
    auto path = s.column_text(0);
    auto size = s.column_int64(1);
    auto nanos = s.column_int64(2);
    if (!path) {
        return std::unexpected(std::move(path.error()));
    }
    if (!size) {
        return std::unexpected(std::move(size.error()));
    }
    if (!nanos) {
        return std::unexpected(std::move(nanos.error()));
    }
    return CachedLogFingerprint{std::move(*path), *size, *nanos};
}

}  // namespace

StorageResult<std::vector<CachedLogFingerprint>> storage_list_cached_log_fingerprints(
    Storage& storage, std::string_view source_id) {
    return detail::list_rows<CachedLogFingerprint>(
        storage, "SELECT path, size, modified_nanos FROM log_file_cache WHERE provider_id = ?1",
        read_fingerprint, source_id);
}

StorageResult<void> storage_visit_cached_log_rows(Storage& storage, std::string_view source_id,
                                                  const CachedLogRowVisitor& row) {
    return storage.with_connection([&](sql::Connection& c) -> StorageResult<void> {
        auto statement = prepare_bound(c,
                                       "SELECT path, size, modified_nanos, events_json FROM "
                                       "log_file_cache WHERE provider_id = ?1",
                                       source_id);
        if (!statement) {
            return database_error<void>(std::move(statement.error()));
        }
        for (;;) {
            auto step = statement->step();
            if (!step) {
                return database_error<void>(std::move(step.error()));
            }
            if (!*step) {
                return {};
            }
            auto path = statement->column_text_view(0);
            auto size = statement->column_int64(1);
            auto nanos = statement->column_int64(2);
            auto events = statement->column_text_view(3);
            if (!path) {
                return database_error<void>(std::move(path.error()));
            }
            if (!size) {
                return database_error<void>(std::move(size.error()));
            }
            if (!nanos) {
                return database_error<void>(std::move(nanos.error()));
            }
            if (!events) {
                return database_error<void>(std::move(events.error()));
            }
            row(*path, *size, *nanos, *events);
        }
    });
}

StorageResult<void> storage_prune_log_file_cache(
    Storage& storage, std::string_view source_id,
    std::span<const std::filesystem::path> current_files,
    const std::function<void(std::string_view)>& deleted) {
    // A stored text equal to a current one is kept at once (found in the sorted texts); only
    // the others are compared part by part, against parts built the first time they are needed.
    std::vector<std::string_view> current_texts;
    current_texts.reserve(current_files.size());
    for (const auto& file : current_files) {
        current_texts.push_back(path_text(file));
    }
    if (!std::is_sorted(current_texts.begin(), current_texts.end())) {
        std::sort(current_texts.begin(), current_texts.end());
    }
    std::optional<std::set<std::vector<std::string>>> current_parts;
    const auto is_current = [&](std::string_view stored) {
        if (std::binary_search(current_texts.begin(), current_texts.end(), stored)) {
            return true;
        }
        if (!current_parts) {
            current_parts.emplace();
            for (const auto& file : current_files) {
                current_parts->insert(path_parts(path_text(file)));
            }
        }
        return current_parts->contains(path_parts(stored));
    };
    return write_transaction(storage, [&](sql::Connection& tx) -> sql::Result<void> {
        std::vector<std::string> gone;
        {
            auto statement = prepare_bound(
                tx, "SELECT path FROM log_file_cache WHERE provider_id = ?1", source_id);
            if (!statement) {
                return std::unexpected(std::move(statement.error()));
            }
            for (;;) {
                auto row = statement->step();
                if (!row) {
                    return std::unexpected(std::move(row.error()));
                }
                if (!*row) {
                    break;
                }
                auto stored = statement->column_text_view(0);
                if (!stored) {
                    return std::unexpected(std::move(stored.error()));
                }
                if (!is_current(*stored)) {
                    gone.emplace_back(*stored);
                }
            }
        }
        for (const std::string& path : gone) {
            auto ran =
                execute(tx, "DELETE FROM log_file_cache WHERE provider_id = ?1 AND path = ?2",
                        source_id, path);
            if (!ran) {
                return ran;
            }
            if (deleted) {
                deleted(path);
            }
        }
        return {};
    });
}

}  // namespace tallyfern::storage
