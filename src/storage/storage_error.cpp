#include "storage/storage_error.hpp"

#include <fmt/format.h>

namespace tallyfern::storage {

StorageError StorageError::create_directory(std::error_code error) {
    return StorageError(StorageErrorKind::CreateDirectory, error.value(), error.message());
}

StorageError StorageError::database(sql::SqliteError error) {
    return StorageError(StorageErrorKind::Database, error.code, std::move(error.message));
}

StorageError StorageError::invalid_cache(std::string json_error) {
    return StorageError(StorageErrorKind::InvalidCache, 0, std::move(json_error));
}

StorageError StorageError::poisoned() {
    return StorageError(StorageErrorKind::Poisoned, 0, {});
}

std::string_view StorageError::display_text() const {
    switch (kind_) {
        case StorageErrorKind::CreateDirectory:
            return "Tallyfern data directory could not be created";
        case StorageErrorKind::Database:
            return "Tallyfern database is unavailable";
        case StorageErrorKind::InvalidCache:
            return "Cached Tallyfern data is invalid";
        case StorageErrorKind::Poisoned:
            break;
    }
    return "Tallyfern database lock is unavailable";
}

std::string StorageError::debug_form() const {
    switch (kind_) {
        case StorageErrorKind::CreateDirectory:
            return fmt::format("CreateDirectory({})", detail_);
        case StorageErrorKind::Database:
            return fmt::format("Database({} (code {}))", detail_, code_);
        case StorageErrorKind::InvalidCache:
            return fmt::format("InvalidCache({})", detail_);
        case StorageErrorKind::Poisoned:
            break;
    }
    return "Poisoned";
}

}  // namespace tallyfern::storage
