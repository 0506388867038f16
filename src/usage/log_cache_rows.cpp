#include "usage/log_cache_rows.hpp"

#include "usage/decoded_log_memo.hpp"

namespace tallyfern::usage {

storage::StorageResult<void> LogCacheRows::store_batch(
    std::span<const storage::CachedLogRow> rows) {
    for (const auto& row : rows) {
        if (auto stored = store(row.source_id, row.file, row.size, row.modified_nanos,
                                row.events_json);
            !stored) {
            return stored;
        }
    }
    return {};
}

std::shared_ptr<const void> LogCacheRows::recall(std::string_view, const std::filesystem::path&,
                                                 const FileFingerprint&, std::uint8_t,
                                                 std::type_index) {
    return nullptr;
}

void LogCacheRows::remember(std::string_view, const std::filesystem::path&,
                            const FileFingerprint&, std::uint8_t, std::type_index,
                            std::shared_ptr<const void>) {}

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
    memo_.forget(source_id, path);
    return storage::storage_store_cached_log_events(storage_, source_id, path, size, modified_nanos,
                                                    events_json);
}

storage::StorageResult<void> DatabaseLogCacheRows::store_batch(
    std::span<const storage::CachedLogRow> rows) {
    for (const auto& row : rows) {
        memo_.forget(row.source_id, row.file);
    }
    return storage::storage_store_cached_log_events_batch(storage_, rows);
}

storage::StorageResult<void> DatabaseLogCacheRows::remove(std::string_view source_id,
                                                          const std::filesystem::path& path) {
    memo_.forget(source_id, path);
    return storage::storage_delete_cached_log_file(storage_, source_id, path);
}

storage::StorageResult<void> DatabaseLogCacheRows::prune(
    std::string_view source_id, const std::vector<std::filesystem::path>& current) {
    memo_.keep_only(source_id, current);
    return storage::storage_prune_log_file_cache(storage_, source_id, current);
}

std::shared_ptr<const void> DatabaseLogCacheRows::recall(std::string_view source_id,
                                                         const std::filesystem::path& path,
                                                         const FileFingerprint& fingerprint,
                                                         std::uint8_t schema_version,
                                                         std::type_index type) {
    return memo_.recall(source_id, path, fingerprint, schema_version, type);
}

void DatabaseLogCacheRows::remember(std::string_view source_id, const std::filesystem::path& path,
                                    const FileFingerprint& fingerprint,
                                    std::uint8_t schema_version, std::type_index type,
                                    std::shared_ptr<const void> events) {
    memo_.remember(source_id, path, fingerprint, schema_version, type, std::move(events));
}

}  // namespace tallyfern::usage
