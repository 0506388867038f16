#include "storage/database.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "log/log.hpp"
#include "platform/known_folders.hpp"
#include "storage/query_support.hpp"

namespace tallyfern::storage {
namespace {

// Line breaks inside a statement are written as two blanks.
constexpr const char* kSchemaBatch =
    "PRAGMA journal_mode = WAL;"
    "PRAGMA foreign_keys = ON;"
    "CREATE TABLE IF NOT EXISTS provider_snapshots (  provider_id TEXT PRIMARY KEY,  payload TEXT "
    "NOT NULL,  refreshed_at TEXT NOT NULL,  identity_key TEXT  );"
    "CREATE TABLE IF NOT EXISTS daily_usage (  provider_id TEXT NOT NULL,  date TEXT NOT NULL,  "
    "tokens INTEGER NOT NULL,  estimated_cost_usd REAL,  estimate_complete INTEGER NOT NULL,  "
    "PRIMARY KEY(provider_id, date)  );"
    "CREATE TABLE IF NOT EXISTS log_file_cache (  provider_id TEXT NOT NULL,  path TEXT NOT NULL, "
    " size INTEGER NOT NULL,  modified_nanos INTEGER NOT NULL,  events_json TEXT NOT NULL,  "
    "PRIMARY KEY(provider_id, path)  );"
    "CREATE TABLE IF NOT EXISTS app_settings (  id INTEGER PRIMARY KEY CHECK (id = 1),  payload "
    "TEXT NOT NULL  );"
    "CREATE TABLE IF NOT EXISTS panel_state (  id INTEGER PRIMARY KEY CHECK (id = 1),  height "
    "INTEGER NOT NULL  );"
    "CREATE TABLE IF NOT EXISTS provider_environment (  id INTEGER PRIMARY KEY CHECK (id = 1),  "
    "payload TEXT NOT NULL  );"
    "CREATE TABLE IF NOT EXISTS provider_account_records (  provider_family TEXT NOT NULL,  "
    "identity_key TEXT NOT NULL,  provider_id TEXT NOT NULL,  payload TEXT NOT NULL,  PRIMARY "
    "KEY(provider_family, identity_key),  UNIQUE(provider_family, provider_id)  );"
    "CREATE TABLE IF NOT EXISTS claude_rate_limits (  identity_key TEXT PRIMARY KEY,  retry_at_ms "
    "INTEGER NOT NULL,  consecutive_limits INTEGER NOT NULL DEFAULT 1  );";

// How the connection writes and reads, set at every open after the schema: under WAL a commit
// waits for no sync (a power loss may roll back the last commits, never corrupts the file), and
// reads go through a memory map of the file.
constexpr const char* kConnectionSettings =
    "PRAGMA synchronous = NORMAL;"
    "PRAGMA mmap_size = 268435456;";

constexpr const char* kMigrationLogFileCache =
    "DROP TABLE log_file_cache;  CREATE TABLE log_file_cache (  provider_id TEXT NOT NULL,  path "
    "TEXT NOT NULL,  size INTEGER NOT NULL,  modified_nanos INTEGER NOT NULL,  events_json TEXT "
    "NOT "
    "NULL,  PRIMARY KEY(provider_id, path)  );";
constexpr const char* kMigrationSnapshotIdentity =
    "ALTER TABLE provider_snapshots ADD COLUMN identity_key TEXT";
constexpr const char* kMigrationConsecutiveLimits =
    "ALTER TABLE claude_rate_limits ADD COLUMN consecutive_limits INTEGER NOT NULL DEFAULT 1";

struct Migration {
    const char* table;
    const char* column;
    const char* statement;
};

constexpr Migration kMigrations[] = {
    {"log_file_cache", "modified_nanos", kMigrationLogFileCache},
    {"provider_snapshots", "identity_key", kMigrationSnapshotIdentity},
    {"claude_rate_limits", "consecutive_limits", kMigrationConsecutiveLimits},
};

sql::Result<void> migrate(sql::Connection& connection) {
    if (auto schema = connection.execute_batch(kSchemaBatch); !schema) {
        return schema;
    }
    for (const Migration& migration : kMigrations) {
        auto exists = storage_column_exists(connection, migration.table, migration.column);
        if (!exists) {
            return std::unexpected(std::move(exists.error()));
        }
        if (!*exists) {
            if (auto ran = connection.execute_batch(migration.statement); !ran) {
                return ran;
            }
        }
    }
    return connection.execute_batch(kConnectionSettings);
}

bool is_uri(const std::string& path) {
    return path.starts_with("file:");
}

// Creates a missing database file readable only by the user; SQLite gives its journal and
// write-ahead log the same mode. An existing file is left as it is. A failure here is left for
// SQLite's own open to report.
void create_private_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
    }
}

}  // namespace

namespace detail {
void rollback_quietly(sql::Connection& connection) {
    if (connection.in_transaction()) {
        (void)connection.execute_batch("ROLLBACK");
    }
}
}  // namespace detail

sql::Result<bool> storage_column_exists(sql::Connection& connection, std::string_view table,
                                        std::string_view column) {
    auto statement = connection.prepare(fmt::format("PRAGMA table_info({})", table));
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    auto names = detail::read_rows<std::string>(*statement,
                                                [](sql::Statement& s) { return s.column_text(1); });
    if (!names) {
        return std::unexpected(std::move(names.error()));
    }
    return std::find(names->begin(), names->end(), column) != names->end();
}

bool Storage::reopen_locked() {
    constexpr int kAttempts = 3;
    if (!reopen_) {
        return false;
    }
    connection_.close();
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        auto opened = reopen_();
        if (opened) {
            connection_ = std::move(*opened);
            poisoned_ = false;
            ++reopened_;
            log::log_warn("storage", "database connection opened again after a failed operation");
            return true;
        }
        log::log_error("storage",
                       "database connection could not be opened again (attempt {}/{}): {}", attempt,
                       kAttempts, opened.error().message);
    }
    return false;
}

StorageResult<StorageHandle> storage_open_database(const std::filesystem::path& path,
                                                   const StorageOptions& options) {
    const std::filesystem::path parent = path.parent_path();
    if (!parent.empty()) {
        if (auto error = platform::create_private_directories(parent)) {
            return std::unexpected(StorageError::create_directory(error));
        }
    }
    const std::string text = path.string();
    if (!text.empty() && !is_uri(text) && text.find('\0') == std::string::npos) {
        create_private_file(text);
    }
    const int busy_timeout_ms = options.busy_timeout_ms;
    auto open = [text, busy_timeout_ms]() -> sql::Result<sql::Connection> {
        auto connection = sql::Connection::open(text, {.busy_timeout_ms = busy_timeout_ms});
        if (!connection) {
            return connection;
        }
        if (auto migrated = migrate(*connection); !migrated) {
            connection->close();
            return std::unexpected(std::move(migrated.error()));
        }
        return connection;
    };
    auto connection = open();
    if (!connection) {
        return std::unexpected(StorageError::database(std::move(connection.error())));
    }
    return std::make_shared<Storage>(std::move(*connection), std::move(open));
}

}  // namespace tallyfern::storage
