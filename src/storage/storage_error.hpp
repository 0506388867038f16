#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include "storage/sqlite.hpp"

namespace tallyfern::storage {

enum class StorageErrorKind { CreateDirectory, Database, InvalidCache, Poisoned };

// The failure of a database operation. The display text never includes the inner error; the
// debug form names the variant and the inner error.
class StorageError {
  public:
    static StorageError create_directory(std::error_code error);
    static StorageError database(sql::SqliteError error);
    static StorageError invalid_cache(std::string json_error);
    static StorageError poisoned();

    StorageErrorKind kind() const { return kind_; }
    // The errno of CreateDirectory or the SQLite result code of Database; 0 otherwise.
    int code() const { return code_; }
    // The inner error's text (empty for Poisoned).
    const std::string& detail() const { return detail_; }

    std::string_view display_text() const;
    std::string debug_form() const;

  private:
    StorageError(StorageErrorKind kind, int code, std::string detail)
        : kind_(kind), code_(code), detail_(std::move(detail)) {}

    StorageErrorKind kind_;
    int code_;
    std::string detail_;
};

}  // namespace tallyfern::storage
