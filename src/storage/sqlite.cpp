#include "storage/sqlite.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <utility>

#include <fmt/format.h>

namespace tallyfern::storage::sql {
namespace {

SqliteError error_of(sqlite3* db, int rc) {
    SqliteError e;
    e.code = rc;
    if (db != nullptr && sqlite3_extended_errcode(db) == rc) {
        e.message = sqlite3_errmsg(db);
    } else {
        e.message = sqlite3_errstr(rc);
    }
    return e;
}

const char* storage_class_name(int type) {
    switch (type) {
        case SQLITE_INTEGER:
            return "INTEGER";
        case SQLITE_FLOAT:
            return "REAL";
        case SQLITE_TEXT:
            return "TEXT";
        case SQLITE_BLOB:
            return "BLOB";
        default:
            return "NULL";
    }
}

// The open(2) SQLite's file layer uses for every file it opens: without blocking, so a named
// pipe or a device put where a database, journal or WAL file is expected fails at once instead
// of holding the thread; what was opened is then checked on its descriptor, which leaves no
// window for the name to be swapped. Folders pass (they are opened to sync them) and so does
// the randomness device SQLite reads.
int open_without_blocking(const char* path, int flags, int mode) {
    const int fd = ::open(path, flags | O_NONBLOCK | O_NOCTTY, mode);
    if (fd < 0) {
        return fd;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    const bool allowed = S_ISREG(info.st_mode) || S_ISDIR(info.st_mode) ||
                         (S_ISCHR(info.st_mode) && std::strcmp(path, "/dev/urandom") == 0);
    if (!allowed) {
        ::close(fd);
        errno = ENXIO;
        return -1;
    }
    if ((flags & O_NONBLOCK) == 0) {
        const int status = ::fcntl(fd, F_GETFL);
        if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
            const int error = errno;
            ::close(fd);
            errno = error;
            return -1;
        }
    }
    return fd;
}

// Puts open_without_blocking under SQLite's file layer once, before the first connection opens
// (every connection of the program opens through this file). False when it could not be done.
bool guard_file_opens() {
    static const bool installed = [] {
        if (sqlite3_initialize() != SQLITE_OK) {
            return false;
        }
        sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
        return vfs != nullptr && vfs->iVersion >= 3 && vfs->xSetSystemCall != nullptr &&
               vfs->xSetSystemCall(vfs, "open",
                                   reinterpret_cast<sqlite3_syscall_ptr>(&open_without_blocking)) ==
                   SQLITE_OK;
    }();
    return installed;
}

SqliteError unguarded() {
    return SqliteError{SQLITE_CANTOPEN, "database files cannot be opened without blocking here"};
}

// Whether `path` names a regular file, looked at without blocking on it: a clearer failure than
// SQLite's own for a pipe or a folder put in a database's place.
std::optional<SqliteError> not_regular_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;  // SQLite reports the failure in its own words
    }
    struct stat info {};
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    if (regular) {
        return std::nullopt;
    }
    return SqliteError{SQLITE_CANTOPEN, "the database is not a regular file"};
}

}  // namespace

// --- Statement ------------------------------------------------------------------------------

Statement::~Statement() {
    if (stmt_ != nullptr) {
        sqlite3_finalize(stmt_);
    }
}

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        if (stmt_ != nullptr) {
            sqlite3_finalize(stmt_);
        }
        db_ = std::exchange(other.db_, nullptr);
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

SqliteError Statement::error(int rc) const {
    return error_of(db_, rc);
}

SqliteError Statement::column_type_error(int index, const char* wanted) const {
    return SqliteError{SQLITE_MISMATCH,
                       fmt::format("column {} holds {} where {} was expected", index,
                                   storage_class_name(sqlite3_column_type(stmt_, index)), wanted)};
}

Result<void> Statement::bind_text(int index, std::string_view value) {
    if (value.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::unexpected(SqliteError{SQLITE_TOOBIG, "text too large to bind"});
    }
    const int rc = sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()),
                                     SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) {
        return std::unexpected(error(rc));
    }
    return {};
}

Result<void> Statement::bind_optional_text(int index, const std::optional<std::string>& value) {
    return value ? bind_text(index, *value) : bind_null(index);
}

Result<void> Statement::bind_int64(int index, std::int64_t value) {
    const int rc = sqlite3_bind_int64(stmt_, index, value);
    if (rc != SQLITE_OK) {
        return std::unexpected(error(rc));
    }
    return {};
}

Result<void> Statement::bind_optional_double(int index, std::optional<double> value) {
    if (!value) {
        return bind_null(index);
    }
    const int rc = sqlite3_bind_double(stmt_, index, *value);
    if (rc != SQLITE_OK) {
        return std::unexpected(error(rc));
    }
    return {};
}

Result<void> Statement::bind_null(int index) {
    const int rc = sqlite3_bind_null(stmt_, index);
    if (rc != SQLITE_OK) {
        return std::unexpected(error(rc));
    }
    return {};
}

Result<bool> Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        return false;
    }
    return std::unexpected(error(rc));
}

Result<void> Statement::run() {
    for (;;) {
        auto row = step();
        if (!row) {
            return std::unexpected(std::move(row.error()));
        }
        if (!*row) {
            return {};
        }
    }
}

Result<void> Statement::reset() {
    const int rc = sqlite3_reset(stmt_);
    if (rc != SQLITE_OK) {
        return std::unexpected(error(rc));
    }
    return {};
}

void Statement::clear() {
    if (stmt_ != nullptr) {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
}

Result<std::string> Statement::column_text(int index) const {
    auto view = column_text_view(index);
    if (!view) {
        return std::unexpected(std::move(view.error()));
    }
    return std::string(*view);
}

Result<std::string_view> Statement::column_text_view(int index) const {
    if (sqlite3_column_type(stmt_, index) != SQLITE_TEXT) {
        return std::unexpected(column_type_error(index, "TEXT"));
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    const int size = sqlite3_column_bytes(stmt_, index);
    if (text == nullptr) {
        // TEXT of length zero, or a conversion that ran out of memory.
        const int rc = sqlite3_errcode(db_);
        if (rc == SQLITE_NOMEM) {
            return std::unexpected(error(rc));
        }
        return std::string_view();
    }
    return std::string_view(text, static_cast<std::size_t>(size));
}

Result<std::optional<std::string>> Statement::column_optional_text(int index) const {
    if (sqlite3_column_type(stmt_, index) == SQLITE_NULL) {
        return std::optional<std::string>();
    }
    auto text = column_text(index);
    if (!text) {
        return std::unexpected(std::move(text.error()));
    }
    return std::optional<std::string>(std::move(*text));
}

Result<std::int64_t> Statement::column_int64(int index) const {
    if (sqlite3_column_type(stmt_, index) != SQLITE_INTEGER) {
        return std::unexpected(column_type_error(index, "INTEGER"));
    }
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
}

Statement::StorageClass Statement::column_storage_class(int index) const {
    if (index < 0 || index >= sqlite3_column_count(stmt_)) {
        return StorageClass::null;
    }
    switch (sqlite3_column_type(stmt_, index)) {
        case SQLITE_INTEGER:
            return StorageClass::integer;
        case SQLITE_FLOAT:
            return StorageClass::real;
        case SQLITE_TEXT:
            return StorageClass::text;
        case SQLITE_BLOB:
            return StorageClass::blob;
        default:
            return StorageClass::null;
    }
}

Result<double> Statement::column_double(int index) const {
    if (sqlite3_column_type(stmt_, index) != SQLITE_FLOAT) {
        return std::unexpected(column_type_error(index, "REAL"));
    }
    return sqlite3_column_double(stmt_, index);
}

Result<std::string_view> Statement::column_bytes_view(int index) const {
    const int type = sqlite3_column_type(stmt_, index);
    if (type == SQLITE_TEXT) {
        return column_text_view(index);
    }
    if (type != SQLITE_BLOB) {
        return std::unexpected(column_type_error(index, "TEXT or BLOB"));
    }
    const void* bytes = sqlite3_column_blob(stmt_, index);
    const int size = sqlite3_column_bytes(stmt_, index);
    if (bytes == nullptr) {
        const int rc = sqlite3_errcode(db_);
        if (rc == SQLITE_NOMEM) {
            return std::unexpected(error(rc));
        }
        return std::string_view();
    }
    return std::string_view(static_cast<const char*>(bytes), static_cast<std::size_t>(size));
}

int Statement::parameter_count() const {
    return sqlite3_bind_parameter_count(stmt_);
}

// --- Connection -----------------------------------------------------------------------------

// Few statements are kept (the hot ones), so a list searched by address is enough; a deque, so
// that a statement in use stays where it is when another one is added.
struct Connection::KeptStatements {
    std::deque<std::pair<const char*, Statement>> entries;
};

Result<Connection> Connection::open(const std::string& path, const OpenOptions& options) {
    if (path.find('\0') != std::string::npos) {
        return std::unexpected(SqliteError{SQLITE_CANTOPEN, "path contains a NUL character"});
    }
    if (!guard_file_opens()) {
        return std::unexpected(unguarded());
    }
    sqlite3* db = nullptr;
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        SqliteError e = error_of(db, db != nullptr ? sqlite3_extended_errcode(db) : rc);
        sqlite3_close_v2(db);
        return std::unexpected(std::move(e));
    }
    Connection connection(db);
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, options.busy_timeout_ms);
    return connection;
}

Result<Connection> Connection::open_read_only(const std::string& path, const OpenOptions& options) {
    if (path.empty() || path.find('\0') != std::string::npos) {
        return std::unexpected(SqliteError{SQLITE_CANTOPEN, "path is empty or holds a NUL"});
    }
    // SQLite built with URI names on reads "file:..." as a URI whatever the flags say.
    const std::string name = path.front() == '/' ? path : "./" + path;
    if (!guard_file_opens()) {
        return std::unexpected(unguarded());
    }
    if (auto refused = not_regular_file(name)) {
        return std::unexpected(std::move(*refused));
    }
    sqlite3* db = nullptr;
    const int rc =
        sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        SqliteError e = error_of(db, db != nullptr ? sqlite3_extended_errcode(db) : rc);
        sqlite3_close_v2(db);
        return std::unexpected(std::move(e));
    }
    Connection connection(db);
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, options.busy_timeout_ms);
    return connection;
}

Connection::~Connection() {
    close();
}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), kept_(std::move(other.kept_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
        kept_ = std::move(other.kept_);
    }
    return *this;
}

void Connection::close() {
    kept_.reset();  // finalizes the kept statements before the connection closes
    if (db_ != nullptr) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

SqliteError Connection::error(int rc) const {
    return error_of(db_, rc);
}

Result<void> Connection::execute_batch(const char* sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        SqliteError e{sqlite3_extended_errcode(db_),
                      message != nullptr ? message : sqlite3_errstr(rc)};
        sqlite3_free(message);
        return std::unexpected(std::move(e));
    }
    return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
    return prepare_with(sql, 0);
}

Result<Statement*> Connection::kept(const char* sql) {
    if (!kept_) {
        kept_ = std::make_shared<KeptStatements>();
    }
    for (auto& [text, statement] : kept_->entries) {
        if (text == sql) {
            return &statement;
        }
    }
    auto prepared = prepare_with(sql, SQLITE_PREPARE_PERSISTENT);
    if (!prepared) {
        return std::unexpected(std::move(prepared.error()));
    }
    return &kept_->entries.emplace_back(sql, std::move(*prepared)).second;
}

Result<Statement> Connection::prepare_with(std::string_view sql, unsigned flags) {
    if (sql.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::unexpected(SqliteError{SQLITE_TOOBIG, "statement too large"});
    }
    sqlite3_stmt* stmt = nullptr;
    const int rc =
        sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), flags, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return std::unexpected(error(sqlite3_extended_errcode(db_)));
    }
    if (stmt == nullptr) {
        return std::unexpected(SqliteError{SQLITE_MISUSE, "empty statement"});
    }
    return Statement(db_, stmt);
}

bool Connection::in_transaction() const {
    return db_ != nullptr && sqlite3_get_autocommit(db_) == 0;
}

}  // namespace tallyfern::storage::sql
