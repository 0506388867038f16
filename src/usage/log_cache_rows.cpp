#include "usage/log_cache_rows.hpp"

#include "storage/log_cache_queries.hpp"

namespace tallyfern::usage {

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
    return storage::storage_store_cached_log_events(storage_, source_id, path, size, modified_nanos,
                                                    events_json);
}

storage::StorageResult<void> DatabaseLogCacheRows::remove(std::string_view source_id,
                                                          const std::filesystem::path& path) {
    return storage::storage_delete_cached_log_file(storage_, source_id, path);
}

storage::StorageResult<void> DatabaseLogCacheRows::prune(
    std::string_view source_id, const std::vector<std::filesystem::path>& current) {
    return storage::storage_prune_log_file_cache(storage_, source_id, current);
}

}  // namespace tallyfern::usage
