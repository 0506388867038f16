#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "storage/database.hpp"
#include "storage/log_cache_queries.hpp"
#include "usage/file_fingerprint.hpp"

namespace tallyfern::usage {

class DecodedLogMemo;

// The rows of the usage-log cache: one per (source id, file path), holding the file's size,
// modification time and the encoded events. The program keeps them in its database.
class LogCacheRows {
  public:
    virtual ~LogCacheRows() = default;
    // The stored events text of the row whose size and modification time both equal the given
    // ones; nothing when there is no such row.
    [[nodiscard]] virtual storage::StorageResult<std::optional<std::string>> load(
        std::string_view source_id, const std::filesystem::path& path, std::int64_t size,
        std::int64_t modified_nanos) = 0;
    // Inserts the row, or replaces size, modification time and events of the existing one.
    [[nodiscard]] virtual storage::StorageResult<void> store(std::string_view source_id,
                                                             const std::filesystem::path& path,
                                                             std::int64_t size,
                                                             std::int64_t modified_nanos,
                                                             std::string_view events_json) = 0;
    // Deletes the row; a missing row is not an error.
    [[nodiscard]] virtual storage::StorageResult<void> remove(
        std::string_view source_id, const std::filesystem::path& path) = 0;
    // Deletes, in one transaction, every row of the source whose path is not among `current`.
    [[nodiscard]] virtual storage::StorageResult<void> prune(
        std::string_view source_id, const std::vector<std::filesystem::path>& current) = 0;

    // Stores several rows as `store` does, all of them or none (one transaction where the rows
    // allow it; here one store after the other).
    [[nodiscard]] virtual storage::StorageResult<void> store_batch(
        std::span<const storage::CachedLogRow> rows);

    // The fingerprint of every row of the source, by path; nothing when not known (here).
    using Fingerprints = std::unordered_map<std::string, FileFingerprint>;
    [[nodiscard]] virtual storage::StorageResult<std::optional<Fingerprints>> fingerprints(
        std::string_view source_id);

    // Every row of the source with its events, by path, read at once; nothing when not known
    // (here).
    struct StoredRow {
        FileFingerprint fingerprint;
        std::string events_json;
    };
    using StoredRows = std::unordered_map<std::string, StoredRow>;
    [[nodiscard]] virtual storage::StorageResult<std::optional<StoredRows>> stored_rows(
        std::string_view source_id);

    // Hands `row(path, fingerprint, events_json)` every row of the source, read at once, the
    // texts valid during the call only; false when the rows are not known. Here from stored_rows.
    using StoredRowVisitor =
        std::function<void(std::string_view, const FileFingerprint&, std::string_view)>;
    [[nodiscard]] virtual storage::StorageResult<bool> visit_stored_rows(
        std::string_view source_id, const StoredRowVisitor& row);

    // The number of rows of the source; nothing when it is not known (here).
    [[nodiscard]] virtual storage::StorageResult<std::optional<std::int64_t>> count(
        std::string_view source_id);

    // Decoded events kept in memory next to the rows (none here): what `remember` was last
    // given for the file under this fingerprint, schema version and event type, as long as the
    // row has not been written or deleted since. Each is marked with the pass that recalls or
    // remembers it (0: none); see DecodedLogMemo.
    virtual std::shared_ptr<const void> recall(std::string_view source_id,
                                               const std::filesystem::path& path,
                                               const FileFingerprint& fingerprint,
                                               std::uint8_t schema_version, std::type_index type,
                                               std::uint64_t pass);
    // Keeps the decoded events of a row that holds them under this fingerprint.
    virtual void remember(std::string_view source_id, const std::filesystem::path& path,
                          const FileFingerprint& fingerprint, std::uint8_t schema_version,
                          std::type_index type, std::shared_ptr<const void> events,
                          std::uint64_t pass);
    // A number for a new pass over the source's files (0 here: passes are not followed).
    virtual std::uint64_t begin_pass(std::string_view source_id);
    // How many files with a row the source's pass `pass` has recalled or remembered, while it
    // is the latest pass of the source; nothing otherwise.
    virtual std::optional<std::size_t> seen_in_pass(std::string_view source_id, std::uint64_t pass);
};

// The rows in the program's database (table log_file_cache), with the decoded events kept for
// the life of the database handle and shared by every DatabaseLogCacheRows over it.
class DatabaseLogCacheRows final : public LogCacheRows {
  public:
    explicit DatabaseLogCacheRows(storage::Storage& storage);

    storage::StorageResult<std::optional<std::string>> load(std::string_view source_id,
                                                            const std::filesystem::path& path,
                                                            std::int64_t size,
                                                            std::int64_t modified_nanos) override;
    storage::StorageResult<void> store(std::string_view source_id,
                                       const std::filesystem::path& path, std::int64_t size,
                                       std::int64_t modified_nanos,
                                       std::string_view events_json) override;
    storage::StorageResult<void> remove(std::string_view source_id,
                                        const std::filesystem::path& path) override;
    storage::StorageResult<void> prune(std::string_view source_id,
                                       const std::vector<std::filesystem::path>& current) override;
    storage::StorageResult<void> store_batch(std::span<const storage::CachedLogRow> rows) override;
    storage::StorageResult<std::optional<std::int64_t>> count(std::string_view source_id) override;
    storage::StorageResult<std::optional<Fingerprints>> fingerprints(
        std::string_view source_id) override;
    storage::StorageResult<std::optional<StoredRows>> stored_rows(
        std::string_view source_id) override;
    storage::StorageResult<bool> visit_stored_rows(std::string_view source_id,
                                                   const StoredRowVisitor& row) override;
    std::shared_ptr<const void> recall(std::string_view source_id,
                                       const std::filesystem::path& path,
                                       const FileFingerprint& fingerprint,
                                       std::uint8_t schema_version, std::type_index type,
                                       std::uint64_t pass) override;
    void remember(std::string_view source_id, const std::filesystem::path& path,
                  const FileFingerprint& fingerprint, std::uint8_t schema_version,
                  std::type_index type, std::shared_ptr<const void> events,
                  std::uint64_t pass) override;
    std::uint64_t begin_pass(std::string_view source_id) override;
    std::optional<std::size_t> seen_in_pass(std::string_view source_id,
                                            std::uint64_t pass) override;

  private:
    storage::Storage& storage_;
    DecodedLogMemo& memo_;
};

}  // namespace tallyfern::usage
