#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include "storage/sqlite.hpp"
#include "storage/storage_error.hpp"

namespace tallyfern::storage {

template <class T>
using StorageResult = std::expected<T, StorageError>;

// The program's database handle: one SQLite connection behind one lock. Shared by reference
// counting and never closed explicitly. When an operation ends abnormally (an exception unwinds
// through it) that operation fails with Poisoned and the connection is closed (its open
// transaction rolled back) and opened again, a few times at most, each attempt logged; while no
// connection could be opened every operation fails with Poisoned and tries once more.
class Storage {
  public:
    // Opens a fresh connection to the same database, schema checked.
    using Reopen = std::function<sql::Result<sql::Connection>()>;

    explicit Storage(sql::Connection connection, Reopen reopen = {})
        : connection_(std::move(connection)), reopen_(std::move(reopen)) {}
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;

    // Runs `body(connection)` under the lock. For use by the storage module's operations only:
    // all SQL of the database lives there. `body` returns a StorageResult.
    template <class F>
    auto with_connection(F&& body) -> std::invoke_result_t<F, sql::Connection&>;

    // The one object of type T kept with this handle, made on first use: state that other
    // modules derive from the database and that lives as long as the handle (the usage-log
    // scanner keeps its decoded rows there). T guards itself; the database lock is not held.
    template <class T>
    T& attachment();

    // How many connections have been opened again after a broken operation (tests).
    int reopened() const {
        std::lock_guard lock(mutex_);
        return reopened_;
    }

  private:
    // Under the lock: closes the broken connection and opens it again; true when one is open.
    bool reopen_locked();

    mutable std::mutex mutex_;
    bool poisoned_ = false;
    int reopened_ = 0;
    sql::Connection connection_;
    Reopen reopen_;
    std::mutex attachments_mutex_;
    std::vector<std::pair<std::type_index, std::shared_ptr<void>>> attachments_;
};

using StorageHandle = std::shared_ptr<Storage>;

struct StorageOptions {
    // How long a statement waits for another connection's lock before it fails.
    int busy_timeout_ms = 5000;
};

// Opens (creating when missing) the database file, runs the schema and the migrations. The
// folders created for it are private to the user, and a new database file is created 0600.
[[nodiscard]] StorageResult<StorageHandle> storage_open_database(
    const std::filesystem::path& path, const StorageOptions& options = {});

// Whether `table` has a column named exactly `column`. `table` is written into the statement,
// so only fixed table names may be passed.
[[nodiscard]] sql::Result<bool> storage_column_exists(sql::Connection& connection,
                                                      std::string_view table,
                                                      std::string_view column);

// Runs `body(connection)` (returning sql::Result<void>) inside "BEGIN DEFERRED" ... "COMMIT".
// A failure of the body or of the commit rolls back and returns the first error; an exception
// from the body rolls back before it propagates.
template <class F>
[[nodiscard]] sql::Result<void> run_transaction(sql::Connection& connection, F&& body);

// --- implementation ---------------------------------------------------------------------------

template <class F>
auto Storage::with_connection(F&& body) -> std::invoke_result_t<F, sql::Connection&> {
    using Result = std::invoke_result_t<F, sql::Connection&>;
    std::lock_guard lock(mutex_);
    if (poisoned_ && !reopen_locked()) {
        return Result(std::unexpect, StorageError::poisoned());
    }
    try {
        return std::forward<F>(body)(connection_);
    } catch (...) {
        poisoned_ = true;
        (void)reopen_locked();
        return Result(std::unexpect, StorageError::poisoned());
    }
}

template <class T>
T& Storage::attachment() {
    std::lock_guard lock(attachments_mutex_);
    const std::type_index type(typeid(T));
    for (const auto& [kind, object] : attachments_) {
        if (kind == type) {
            return *static_cast<T*>(object.get());
        }
    }
    auto object = std::make_shared<T>();
    T& ref = *object;
    attachments_.emplace_back(type, std::move(object));
    return ref;
}

namespace detail {
void rollback_quietly(sql::Connection& connection);

class TransactionGuard {
  public:
    explicit TransactionGuard(sql::Connection& connection) : connection_(connection) {}
    ~TransactionGuard() {
        if (!done_) {
            rollback_quietly(connection_);
        }
    }
    void release() { done_ = true; }

  private:
    sql::Connection& connection_;
    bool done_ = false;
};
}  // namespace detail

template <class F>
[[nodiscard]] sql::Result<void> run_transaction(sql::Connection& connection, F&& body) {
    if (auto begun = connection.execute_batch("BEGIN DEFERRED"); !begun) {
        return begun;
    }
    detail::TransactionGuard guard(connection);
    sql::Result<void> result = std::forward<F>(body)(connection);
    if (!result) {
        return result;  // the guard rolls back
    }
    if (auto committed = connection.execute_batch("COMMIT"); !committed) {
        return committed;  // the guard rolls back when still inside the transaction
    }
    guard.release();
    return {};
}

}  // namespace tallyfern::storage
