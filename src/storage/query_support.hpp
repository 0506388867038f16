#pragma once

// Helpers shared by the storage module's operations (not for use outside src/storage).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "storage/database.hpp"
#include "storage/sqlite.hpp"
#include "storage/utf8_text.hpp"

namespace tallyfern::storage::detail {

inline sql::Result<void> bind_value(sql::Statement& s, int i, std::string_view v) {
    return s.bind_text(i, v);
}
inline sql::Result<void> bind_value(sql::Statement& s, int i, const std::string& v) {
    return s.bind_text(i, v);
}
inline sql::Result<void> bind_value(sql::Statement& s, int i, const char* v) {
    return s.bind_text(i, v);
}
inline sql::Result<void> bind_value(sql::Statement& s, int i, const std::optional<std::string>& v) {
    return s.bind_optional_text(i, v);
}
inline sql::Result<void> bind_value(sql::Statement& s, int i, std::int64_t v) {
    return s.bind_int64(i, v);
}
inline sql::Result<void> bind_value(sql::Statement& s, int i, std::optional<double> v) {
    return s.bind_optional_double(i, v);
}

// Prepares `text` and binds `values` to ?1, ?2, ... in order.
template <class... Values>
sql::Result<sql::Statement> prepare_bound(sql::Connection& connection, std::string_view text,
                                          const Values&... values) {
    auto statement = connection.prepare(text);
    if (!statement) {
        return statement;
    }
    int index = 0;
    sql::Result<void> bound;
    ((bound ? (bound = bind_value(*statement, ++index, values), 0) : 0), ...);
    if (!bound) {
        return std::unexpected(std::move(bound.error()));
    }
    return statement;
}

// Prepares, binds and runs a statement that returns no rows.
template <class... Values>
sql::Result<void> execute(sql::Connection& connection, std::string_view text,
                          const Values&... values) {
    auto statement = prepare_bound(connection, text, values...);
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    return statement->run();
}

template <class T>
StorageResult<T> database_error(sql::SqliteError error) {
    return StorageResult<T>(std::unexpect, StorageError::database(std::move(error)));
}

// A path as stored: its text with every byte sequence that is not valid UTF-8 replaced by U+FFFD.
inline std::string path_text(const std::filesystem::path& path) {
    return utf8::to_valid(path.native());
}

}  // namespace tallyfern::storage::detail
