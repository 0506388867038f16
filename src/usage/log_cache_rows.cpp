#include "usage/log_cache_rows.hpp"

#include "usage/decoded_log_memo.hpp"

namespace tallyfern::usage {

storage::StorageResult<void> LogCacheRows::store_batch(
    std::span<const storage::CachedLogRow> rows) {
    for (const auto& row : rows) {
        if (auto stored =
                store(row.source_id, row.file, row.size, row.modified_nanos, row.events_json);
            !stored) {
            return stored;
        }
    }
    return {};
}

storage::StorageResult<std::optional<LogCacheRows::Fingerprints>> LogCacheRows::fingerprints(
    std::string_view) {
    return std::optional<Fingerprints>();
}

storage::StorageResult<std::optional<LogCacheRows::StoredRows>> LogCacheRows::stored_rows(
    std::string_view) {
    return std::optional<StoredRows>();
}

storage::StorageResult<bool> LogCacheRows::visit_stored_rows(std::string_view source_id,
                                                             const StoredRowVisitor& row) {
    auto stored = stored_rows(source_id);
    if (!stored) {
        return std::unexpected(std::move(stored.error()));
    }
    if (!*stored) {
        return false;
    }
    for (const auto& [path, stored_row] : **stored) {
        row(path, stored_row.fingerprint, stored_row.events_json);
    }
    return true;
}

storage::StorageResult<std::optional<std::int64_t>> LogCacheRows::count(std::string_view) {
    return std::optional<std::int64_t>();
}

std::shared_ptr<const void> LogCacheRows::recall(std::string_view, const std::filesystem::path&,
                                                 const FileFingerprint&, std::uint8_t,
                                                 std::type_index, std::uint64_t) {
    return nullptr;
}

void LogCacheRows::remember(std::string_view, const std::filesystem::path&, const FileFingerprint&,
                            std::uint8_t, std::type_index, std::shared_ptr<const void>,
                            std::uint64_t) {}

std::uint64_t LogCacheRows::begin_pass(std::string_view) {
    return 0;
}

std::optional<std::size_t> LogCacheRows::seen_in_pass(std::string_view, std::uint64_t) {
    return std::nullopt;
}

DatabaseLogCacheRows::DatabaseLogCacheRows(storage::Storage& storage)
    : storage_(storage), memo_(storage.attachment<DecodedLogMemo>()) {}

storage::StorageResult<std::optional<std::string>> DatabaseLogCacheRows::load(
    std::string_view source_id, const std::filesystem::path& path, std::int64_t size,
    std::int64_t modified_nanos) {
    return storage::storage_load_cached_log_events(storage_, source_id, path, size, modified_nanos);
}

storage::StorageResult<void> DatabaseLogCacheRows::store(std::string_view source_id,
                                                         const std::filesystem::path& path,
                                                         std::int64_t size,
                                                         std::int64_t modified_nanos,
                                                         std::string_view events_json) {
    memo_.forget(source_id, path.native());
    return storage::storage_store_cached_log_events(storage_, source_id, path, size, modified_nanos,
                                                    events_json);
}

storage::StorageResult<void> DatabaseLogCacheRows::store_batch(
    std::span<const storage::CachedLogRow> rows) {
    for (const auto& row : rows) {
        memo_.forget(row.source_id, row.file.native());
    }
    return storage::storage_store_cached_log_events_batch(storage_, rows);
}

storage::StorageResult<void> DatabaseLogCacheRows::remove(std::string_view source_id,
                                                          const std::filesystem::path& path) {
    memo_.forget(source_id, path.native());
    return storage::storage_delete_cached_log_file(storage_, source_id, path);
}

storage::StorageResult<void> DatabaseLogCacheRows::prune(
    std::string_view source_id, const std::vector<std::filesystem::path>& current) {
    // The memory follows the rows that go.
    return storage::storage_prune_log_file_cache(
        storage_, source_id, current,
        [&](std::string_view deleted) { memo_.forget(source_id, deleted); });
}

storage::StorageResult<std::optional<std::int64_t>> DatabaseLogCacheRows::count(
    std::string_view source_id) {
    auto counted = storage::storage_count_cached_log_files(storage_, source_id);
    if (!counted) {
        return std::unexpected(std::move(counted.error()));
    }
    return std::optional<std::int64_t>(*counted);
}

storage::StorageResult<std::optional<LogCacheRows::Fingerprints>>
DatabaseLogCacheRows::fingerprints(std::string_view source_id) {
    auto listed = storage::storage_list_cached_log_fingerprints(storage_, source_id);
    if (!listed) {
        return std::unexpected(std::move(listed.error()));
    }
    Fingerprints by_path;
    by_path.reserve(listed->size());
    for (auto& row : *listed) {
        by_path.emplace(std::move(row.path), FileFingerprint{row.size, row.modified_nanos});
    }
    return std::optional<Fingerprints>(std::move(by_path));
}

storage::StorageResult<std::optional<LogCacheRows::StoredRows>> DatabaseLogCacheRows::stored_rows(
    std::string_view source_id) {
    // Built straight from the statement's texts: one copy of each row's events.
    StoredRows by_path;
    auto visited = storage::storage_visit_cached_log_rows(
        storage_, source_id,
        [&](std::string_view path, std::int64_t size, std::int64_t nanos, std::string_view events) {
            by_path.try_emplace(std::string(path),
                                StoredRow{FileFingerprint{size, nanos}, std::string(events)});
        });
    if (!visited) {
        return std::unexpected(std::move(visited.error()));
    }
    return std::optional<StoredRows>(std::move(by_path));
}

storage::StorageResult<bool> DatabaseLogCacheRows::visit_stored_rows(std::string_view source_id,
                                                                     const StoredRowVisitor& row) {
    auto visited = storage::storage_visit_cached_log_rows(
        storage_, source_id,
        [&](std::string_view path, std::int64_t size, std::int64_t nanos, std::string_view events) {
            row(path, FileFingerprint{size, nanos}, events);
        });
    if (!visited) {
        return std::unexpected(std::move(visited.error()));
    }
    return true;
}

std::shared_ptr<const void> DatabaseLogCacheRows::recall(std::string_view source_id,
                                                         const std::filesystem::path& path,
                                                         const FileFingerprint& fingerprint,
                                                         std::uint8_t schema_version,
                                                         std::type_index type, std::uint64_t pass) {
    return memo_.recall(source_id, path, fingerprint, schema_version, type, pass);
}

void DatabaseLogCacheRows::remember(std::string_view source_id, const std::filesystem::path& path,
                                    const FileFingerprint& fingerprint, std::uint8_t schema_version,
                                    std::type_index type, std::shared_ptr<const void> events,
                                    std::uint64_t pass) {
    memo_.remember(source_id, path, fingerprint, schema_version, type, std::move(events), pass);
}

std::uint64_t DatabaseLogCacheRows::begin_pass(std::string_view source_id) {
    return memo_.begin_pass(source_id);
}

std::optional<std::size_t> DatabaseLogCacheRows::seen_in_pass(std::string_view source_id,
                                                              std::uint64_t pass) {
    return memo_.marked(source_id, pass);
}

}  // namespace tallyfern::usage
