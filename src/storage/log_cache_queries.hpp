#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/database.hpp"

// The cache of parsed usage-log files: one row per usage source and log file.
namespace tallyfern::storage {

// The stored events text of the file when its size and modification time both match.
[[nodiscard]] StorageResult<std::optional<std::string>> storage_load_cached_log_events(
    Storage& storage, std::string_view source_id, const std::filesystem::path& file,
    std::int64_t size, std::int64_t modified_nanos);

[[nodiscard]] StorageResult<void> storage_store_cached_log_events(
    Storage& storage, std::string_view source_id, const std::filesystem::path& file,
    std::int64_t size, std::int64_t modified_nanos, std::string_view events_json);

// One row to store: the file's events under its fingerprint.
struct CachedLogRow {
    std::string source_id;
    std::filesystem::path file;
    std::int64_t size = 0;
    std::int64_t modified_nanos = 0;
    std::string events_json;
};

// Stores the rows (each as storage_store_cached_log_events does) in one transaction: all of
// them or, on failure, none.
[[nodiscard]] StorageResult<void> storage_store_cached_log_events_batch(
    Storage& storage, std::span<const CachedLogRow> rows);

[[nodiscard]] StorageResult<void> storage_delete_cached_log_file(Storage& storage,
                                                                 std::string_view source_id,
                                                                 const std::filesystem::path& file);

// The number of rows of the source.
[[nodiscard]] StorageResult<std::int64_t> storage_count_cached_log_files(
    Storage& storage, std::string_view source_id);

// The stored path, size and modification time of every row of the source (no events).
struct CachedLogFingerprint {
    std::string path;
    std::int64_t size = 0;
    std::int64_t modified_nanos = 0;
};
[[nodiscard]] StorageResult<std::vector<CachedLogFingerprint>> storage_list_cached_log_fingerprints(
    Storage& storage, std::string_view source_id);

// Every row of the source with its events, in one statement: `row(path, size, modified_nanos,
// events_json)` for each, the texts valid during the call only.
using CachedLogRowVisitor =
    std::function<void(std::string_view, std::int64_t, std::int64_t, std::string_view)>;
[[nodiscard]] StorageResult<void> storage_visit_cached_log_rows(Storage& storage,
                                                                std::string_view source_id,
                                                                const CachedLogRowVisitor& row);

// Removes, in one transaction, the rows of the source whose file is not among `current_files`
// (an empty list removes them all). Paths compare part by part, not as raw text. `deleted`,
// when set, is told the stored path of each row deleted (a rolled-back run may have told some).
[[nodiscard]] StorageResult<void> storage_prune_log_file_cache(
    Storage& storage, std::string_view source_id,
    std::span<const std::filesystem::path> current_files,
    const std::function<void(std::string_view)>& deleted = {});

}  // namespace tallyfern::storage
