#pragma once

// Helpers shared by the storage module's operations (not for use outside src/storage).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/utf8.hpp"
#include "storage/database.hpp"
#include "storage/sqlite.hpp"

namespace tallyfern::storage::detail {

[[nodiscard]] inline sql::Result<void> bind_value(sql::Statement& s, int i, std::string_view v) {
    return s.bind_text(i, v);
}
[[nodiscard]] inline sql::Result<void> bind_value(sql::Statement& s, int i, const std::string& v) {
    return s.bind_text(i, v);
}
[[nodiscard]] inline sql::Result<void> bind_value(sql::Statement& s, int i, const char* v) {
    return s.bind_text(i, v);
}
[[nodiscard]] inline sql::Result<void> bind_value(sql::Statement& s, int i,
                                                  const std::optional<std::string>& v) {
    return s.bind_optional_text(i, v);
}
[[nodiscard]] inline sql::Result<void> bind_value(sql::Statement& s, int i, std::int64_t v) {
    return s.bind_int64(i, v);
}
[[nodiscard]] inline sql::Result<void> bind_value(sql::Statement& s, int i,
                                                  std::optional<double> v) {
    return s.bind_optional_double(i, v);
}

// Prepares `text` and binds `values` to ?1, ?2, ... in order.
template <class... Values>
[[nodiscard]] sql::Result<sql::Statement> prepare_bound(sql::Connection& connection,
                                                        std::string_view text,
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

// The kept statement of `text` (a string literal) with `values` bound to ?1, ?2, ... in order.
template <class... Values>
sql::Result<sql::KeptUse> kept_bound(sql::Connection& connection, const char* text,
                                     const Values&... values) {
    auto statement = connection.kept(text);
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    sql::KeptUse use(**statement);
    int index = 0;
    sql::Result<void> bound;
    ((bound ? (bound = bind_value(*use, ++index, values), 0) : 0), ...);
    if (!bound) {
        return std::unexpected(std::move(bound.error()));
    }
    return use;
}

// Prepares, binds and runs a statement that returns no rows.
template <class... Values>
[[nodiscard]] sql::Result<void> execute(sql::Connection& connection, std::string_view text,
                                        const Values&... values) {
    auto statement = prepare_bound(connection, text, values...);
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    return statement->run();
}

template <class T>
[[nodiscard]] StorageResult<T> database_error(sql::SqliteError error) {
    return StorageResult<T>(std::unexpect, StorageError::database(std::move(error)));
}

// Steps through every row of a prepared statement, reading each with `read(statement)` (which
// returns sql::Result<Row>); a failing row fails the whole list.
template <class Row, class Read>
[[nodiscard]] sql::Result<std::vector<Row>> read_rows(sql::Statement& statement, Read&& read) {
    std::vector<Row> rows;
    for (;;) {
        auto step = statement.step();
        if (!step) {
            return std::unexpected(std::move(step.error()));
        }
        if (!*step) {
            return rows;
        }
        auto row = read(statement);
        if (!row) {
            return std::unexpected(std::move(row.error()));
        }
        rows.push_back(std::move(*row));
    }
}

// Reads every row of a query into a list.
template <class Row, class Read, class... Values>
[[nodiscard]] StorageResult<std::vector<Row>> list_rows(Storage& storage, std::string_view text,
                                                        Read&& read, const Values&... values) {
    using Result = StorageResult<std::vector<Row>>;
    return storage.with_connection([&](sql::Connection& c) -> Result {
        auto statement = prepare_bound(c, text, values...);
        if (!statement) {
            return database_error<std::vector<Row>>(std::move(statement.error()));
        }
        auto rows = read_rows<Row>(*statement, read);
        if (!rows) {
            return database_error<std::vector<Row>>(std::move(rows.error()));
        }
        return std::move(*rows);
    });
}

// Runs a query expected to yield at most one row and hands the row to `read(statement)`, which
// returns StorageResult<std::optional<T>>; no row gives none.
template <class T, class Read, class... Values>
[[nodiscard]] StorageResult<std::optional<T>> query_one(Storage& storage, std::string_view text,
                                                        Read&& read, const Values&... values) {
    using Result = StorageResult<std::optional<T>>;
    return storage.with_connection([&](sql::Connection& c) -> Result {
        auto statement = prepare_bound(c, text, values...);
        if (!statement) {
            return database_error<std::optional<T>>(std::move(statement.error()));
        }
        auto row = statement->step();
        if (!row) {
            return database_error<std::optional<T>>(std::move(row.error()));
        }
        if (!*row) {
            return std::optional<T>();
        }
        return read(*statement);
    });
}

// Reads the text of the first column as the one row's value.
[[nodiscard]] inline StorageResult<std::optional<std::string>> first_column_text(
    sql::Statement& statement) {
    auto text = statement.column_text(0);
    if (!text) {
        return database_error<std::optional<std::string>>(std::move(text.error()));
    }
    return std::optional<std::string>(std::move(*text));
}

// Runs `body(connection)` (returning sql::Result<void>) on the storage's connection.
template <class Body>
[[nodiscard]] StorageResult<void> run_on_connection(Storage& storage, Body&& body) {
    return storage.with_connection([&](sql::Connection& c) -> StorageResult<void> {
        if (auto ran = body(c); !ran) {
            return database_error<void>(std::move(ran.error()));
        }
        return {};
    });
}

// Runs one statement that returns no rows.
template <class... Values>
[[nodiscard]] StorageResult<void> write_one(Storage& storage, std::string_view text,
                                            const Values&... values) {
    return run_on_connection(storage,
                             [&](sql::Connection& c) { return execute(c, text, values...); });
}

// Runs `body(connection)` (returning sql::Result<void>) in one transaction (run_transaction).
template <class Body>
[[nodiscard]] StorageResult<void> write_transaction(Storage& storage, Body&& body) {
    return run_on_connection(storage, [&](sql::Connection& c) { return run_transaction(c, body); });
}

}  // namespace tallyfern::storage::detail
