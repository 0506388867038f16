#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/database.hpp"

namespace tallyfern::usage {

// The rows of the usage-log cache: one per (source id, file path), holding the file's size,
// modification time and the encoded events. The program keeps them in its database; the
// scanner only needs these four operations.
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
};

// The rows in the program's database (table log_file_cache).
class DatabaseLogCacheRows final : public LogCacheRows {
  public:
    explicit DatabaseLogCacheRows(storage::Storage& storage) : storage_(storage) {}

    [[nodiscard]] storage::StorageResult<std::optional<std::string>> load(
        std::string_view source_id, const std::filesystem::path& path, std::int64_t size,
        std::int64_t modified_nanos) override;
    [[nodiscard]] storage::StorageResult<void> store(std::string_view source_id,
                                                     const std::filesystem::path& path,
                                                     std::int64_t size, std::int64_t modified_nanos,
                                                     std::string_view events_json) override;
    [[nodiscard]] storage::StorageResult<void> remove(std::string_view source_id,
                                                      const std::filesystem::path& path) override;
    [[nodiscard]] storage::StorageResult<void> prune(
        std::string_view source_id, const std::vector<std::filesystem::path>& current) override;

  private:
    storage::Storage& storage_;
};

}  // namespace tallyfern::usage
