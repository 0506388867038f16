#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace tallyfern::storage::sql {

// A failure reported by SQLite: its extended result code and message.
struct SqliteError {
    int code = 0;
    std::string message;
};

template <class T>
using Result = std::expected<T, SqliteError>;

// One prepared statement. Values are bound by position only (1-based, as in ?1).
class Statement {
  public:
    Statement() = default;
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    [[nodiscard]] Result<void> bind_text(int index, std::string_view value);
    [[nodiscard]] Result<void> bind_optional_text(int index,
                                                  const std::optional<std::string>& value);
    [[nodiscard]] Result<void> bind_int64(int index, std::int64_t value);
    [[nodiscard]] Result<void> bind_optional_double(int index, std::optional<double> value);
    [[nodiscard]] Result<void> bind_null(int index);

    // Advances the statement: true when a row is ready, false when it has finished.
    [[nodiscard]] Result<bool> step();
    // Steps a statement that returns no rows to completion.
    [[nodiscard]] Result<void> run();
    [[nodiscard]] Result<void> reset();

    // Column readers check the storage class: a text column must hold TEXT, an integer column
    // INTEGER; anything else is an error. The optional forms also accept NULL.
    [[nodiscard]] Result<std::string> column_text(int index) const;
    [[nodiscard]] Result<std::optional<std::string>> column_optional_text(int index) const;
    [[nodiscard]] Result<std::int64_t> column_int64(int index) const;

  private:
    friend class Connection;
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    SqliteError error(int rc) const;
    SqliteError column_type_error(int index, const char* wanted) const;

    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

// One SQLite connection, closed with the object.
class Connection {
  public:
    struct OpenOptions {
        int busy_timeout_ms = 5000;
    };

    // Opens read-write, creating the file when missing, with URI names accepted, the
    // connection's own mutex off (callers serialise) and extended result codes on.
    [[nodiscard]] static Result<Connection> open(const std::string& path,
                                                 const OpenOptions& options);

    Connection() = default;
    ~Connection();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs a fixed text of one or more statements without parameters.
    [[nodiscard]] Result<void> execute_batch(const char* sql);
    [[nodiscard]] Result<Statement> prepare(std::string_view sql);
    // True while an explicit transaction is open.
    bool in_transaction() const;
    // Closes now, ignoring any failure.
    void close();

  private:
    explicit Connection(sqlite3* db) : db_(db) {}
    SqliteError error(int rc) const;

    sqlite3* db_ = nullptr;
};

}  // namespace tallyfern::storage::sql
