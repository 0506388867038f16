#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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
    // Resets the statement and drops its bound values, for the next use of a kept statement.
    void clear();

    // Column readers check the storage class: a text column must hold TEXT, an integer column
    // INTEGER; anything else is an error. The optional forms also accept NULL.
    [[nodiscard]] Result<std::string> column_text(int index) const;
    // As column_text, without a copy: valid until the statement steps, resets or ends.
    [[nodiscard]] Result<std::string_view> column_text_view(int index) const;
    [[nodiscard]] Result<std::optional<std::string>> column_optional_text(int index) const;
    [[nodiscard]] Result<std::int64_t> column_int64(int index) const;

    // Readers that take the column as it is stored, for other programs' databases.
    enum class StorageClass { integer, real, text, blob, null };
    // The storage class of a column of the current row (null also for an index out of range).
    StorageClass column_storage_class(int index) const;
    // A REAL column.
    [[nodiscard]] Result<double> column_double(int index) const;
    // The bytes of a TEXT or BLOB column, unchecked: valid until the statement steps, resets or
    // ends.
    [[nodiscard]] Result<std::string_view> column_bytes_view(int index) const;
    // The number of parameters of the statement.
    int parameter_count() const;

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

    // Every file SQLite opens for a connection (database, journal, WAL) is opened without
    // blocking and must be a regular file: a named pipe or a device in its place fails the open
    // or the statement that needs it, never holds the thread.
    //
    // Opens read-write, creating the file when missing, with URI names accepted, the
    // connection's own mutex off (callers serialise) and extended result codes on.
    [[nodiscard]] static Result<Connection> open(const std::string& path,
                                                 const OpenOptions& options);
    // Opens an existing file read-only (never created), the connection's own mutex off. The
    // name is always a file name, never a URI: a relative one is passed as "./name". Anything
    // but a regular file is refused with "the database is not a regular file".
    [[nodiscard]] static Result<Connection> open_read_only(const std::string& path,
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
    // A statement prepared once and kept with the connection for later calls with the same
    // `sql`, which must be a string literal (it is looked up by address). The caller clears it
    // after use (KeptUse does).
    [[nodiscard]] Result<Statement*> kept(const char* sql);
    // True while an explicit transaction is open.
    bool in_transaction() const;
    // Closes now, ignoring any failure.
    void close();

  private:
    explicit Connection(sqlite3* db) : db_(db) {}
    SqliteError error(int rc) const;
    Result<Statement> prepare_with(std::string_view sql, unsigned flags);

    struct KeptStatements;
    sqlite3* db_ = nullptr;
    std::shared_ptr<KeptStatements> kept_;  // shared_ptr: the type is complete only in the .cpp
};

// One use of a kept statement: cleared when the use ends.
class KeptUse {
  public:
    explicit KeptUse(Statement& statement) : statement_(&statement) {}
    ~KeptUse() {
        if (statement_ != nullptr) {
            statement_->clear();
        }
    }
    KeptUse(KeptUse&& other) noexcept : statement_(std::exchange(other.statement_, nullptr)) {}
    KeptUse& operator=(KeptUse&&) = delete;
    Statement& operator*() const { return *statement_; }
    Statement* operator->() const { return statement_; }

  private:
    Statement* statement_;
};

}  // namespace tallyfern::storage::sql
