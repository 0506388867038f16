#include "storage/database.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log/log.hpp"
#include "storage/raw_db.hpp"
#include "storage/state_queries.hpp"
#include "support/temp_home.hpp"

namespace tallyfern::storage {
namespace {

using tallyfern::testing::RawDb;
using tallyfern::testing::read_file;
using tallyfern::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

constexpr const char* kAllTables[] = {
    "app_settings", "claude_rate_limits",       "daily_usage",          "log_file_cache",
    "panel_state",  "provider_account_records", "provider_environment", "provider_snapshots"};

unsigned mode_of(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

std::string run_command(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        out += buffer;
    }
    ::pclose(pipe);
    return out;
}

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::string word;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!word.empty()) {
                out.push_back(word);
            }
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) {
        out.push_back(word);
    }
    return out;
}

TEST(DatabaseOpen, CreatesTheFolderChainAndEveryTable) {
    TempDir dir;
    const auto path = dir.path() / "Roaming" / "app" / "tallyfern.db";
    auto storage = storage_open_database(path);
    ASSERT_TRUE(storage) << storage.error().debug_form();

    // The sqlite3 shell sees the eight tables.
    const auto tables = words(run_command("sqlite3 '" + path.string() + "' .tables 2>/dev/null"));
    if (tables.empty()) {
        ADD_FAILURE() << "the sqlite3 shell gave no output";
    }
    EXPECT_THAT(tables, ::testing::UnorderedElementsAreArray(kAllTables));

    RawDb raw(path);
    EXPECT_EQ(raw.value("PRAGMA journal_mode"), "wal");
    EXPECT_THAT(raw.columns("provider_snapshots"),
                ElementsAre("provider_id", "payload", "refreshed_at", "identity_key"));
    EXPECT_THAT(raw.columns("claude_rate_limits"),
                ElementsAre("identity_key", "retry_at_ms", "consecutive_limits"));
    EXPECT_THAT(raw.columns("log_file_cache"),
                ElementsAre("provider_id", "path", "size", "modified_nanos", "events_json"));

    // Created folders and the file are the user's alone.
    EXPECT_EQ(mode_of(dir.path() / "Roaming"), 0700u);
    EXPECT_EQ(mode_of(dir.path() / "Roaming" / "app"), 0700u);
    EXPECT_EQ(mode_of(path), 0600u);
    for (const char* suffix : {"-wal", "-shm"}) {
        const std::filesystem::path companion = path.string() + suffix;
        ASSERT_TRUE(std::filesystem::exists(companion)) << suffix;
        EXPECT_EQ(mode_of(companion), 0600u) << suffix;
    }
}

TEST(DatabaseOpen, ReopeningADatabaseOfThisVersionChangesNothing) {
    TempDir dir;
    const auto path = dir.path() / "tallyfern.db";
    {
        auto storage = storage_open_database(path);
        ASSERT_TRUE(storage);
        ASSERT_TRUE(storage_save_panel_height(**storage, 640));
        ASSERT_TRUE(storage_record_claude_rate_limit(**storage, "acct",
                                                     {Timestamp::from_unix_millis(5000), 3}));
    }
    std::string schema_before;
    {
        RawDb raw(path);
        ASSERT_EQ(raw.exec("INSERT INTO log_file_cache VALUES ('pi', '/p', 1, 2, '[]')"), "");
        for (auto& row : raw.rows("SELECT sql FROM sqlite_master ORDER BY name")) {
            schema_before += row[0] + "\n";
        }
    }
    for (int i = 0; i < 2; ++i) {
        auto storage = storage_open_database(path);
        ASSERT_TRUE(storage);
    }
    RawDb raw(path);
    std::string schema_after;
    for (auto& row : raw.rows("SELECT sql FROM sqlite_master ORDER BY name")) {
        schema_after += row[0] + "\n";
    }
    EXPECT_EQ(schema_after, schema_before);
    EXPECT_EQ(raw.value("SELECT height FROM panel_state"), "640");
    EXPECT_EQ(raw.value("SELECT count(*) FROM log_file_cache"), "1");
    EXPECT_EQ(raw.value("SELECT consecutive_limits FROM claude_rate_limits"), "3");
}

// A database written by older versions: the cache table without modified_nanos, snapshots
// without identity_key, rate limits without consecutive_limits, and rows everywhere.
void build_older_database(const std::filesystem::path& path) {
    RawDb raw(path);
    ASSERT_EQ(raw.exec(R"sql(
        CREATE TABLE provider_snapshots (
          provider_id TEXT PRIMARY KEY,
          payload TEXT NOT NULL,
          refreshed_at TEXT NOT NULL
        );
        CREATE TABLE daily_usage (
          provider_id TEXT NOT NULL,
          date TEXT NOT NULL,
          tokens INTEGER NOT NULL,
          estimated_cost_usd REAL,
          estimate_complete INTEGER NOT NULL,
          PRIMARY KEY(provider_id, date)
        );
        CREATE TABLE log_file_cache (
          provider_id TEXT NOT NULL,
          path TEXT NOT NULL,
          size INTEGER NOT NULL,
          modified_secs INTEGER NOT NULL,
          events_json TEXT NOT NULL,
          PRIMARY KEY(provider_id, path)
        );
        CREATE TABLE app_settings (
          id INTEGER PRIMARY KEY CHECK (id = 1),
          payload TEXT NOT NULL
        );
        CREATE TABLE claude_rate_limits (
          identity_key TEXT PRIMARY KEY,
          retry_at_ms INTEGER NOT NULL
        );
        INSERT INTO provider_snapshots VALUES ('codex', '{"x":1}', '2026-01-01T00:00:00+00:00');
        INSERT INTO daily_usage VALUES ('codex', '2026-01-01', 42, 0.5, 1);
        INSERT INTO log_file_cache VALUES ('codex', '/home/u/a.jsonl', 10, 20, '[]');
        INSERT INTO app_settings VALUES (1, '{"schemaVersion":1}');
        INSERT INTO claude_rate_limits VALUES ('acct-1', 1700000000000);
    )sql"),
              "");
}

TEST(DatabaseMigration, OlderLayoutsAreBroughtUpToDateKeepingTheirRows) {
    TempDir dir;
    const auto path = dir.path() / "tallyfern.db";
    build_older_database(path);

    auto storage = storage_open_database(path);
    ASSERT_TRUE(storage) << storage.error().debug_form();

    RawDb raw(path);
    // The usage-log cache was dropped and created anew, empty.
    EXPECT_THAT(raw.columns("log_file_cache"),
                ElementsAre("provider_id", "path", "size", "modified_nanos", "events_json"));
    EXPECT_EQ(raw.value("SELECT count(*) FROM log_file_cache"), "0");
    // Snapshots keep their rows with no identity.
    EXPECT_THAT(raw.rows("SELECT provider_id, payload, identity_key FROM provider_snapshots"),
                ElementsAre(ElementsAre("codex", "{\"x\":1}", "NULL")));
    // Rate limits keep their rows with the count 1.
    EXPECT_THAT(raw.rows("SELECT identity_key, retry_at_ms, consecutive_limits FROM "
                         "claude_rate_limits"),
                ElementsAre(ElementsAre("acct-1", "1700000000000", "1")));
    auto pause = storage_load_claude_rate_limit(**storage, "acct-1");
    ASSERT_TRUE(pause && *pause);
    EXPECT_EQ((*pause)->consecutive_limits, 1);
    // Other tables are untouched; missing ones now exist.
    EXPECT_EQ(raw.value("SELECT tokens FROM daily_usage"), "42");
    EXPECT_EQ(raw.value("SELECT payload FROM app_settings"), "{\"schemaVersion\":1}");
    EXPECT_EQ(raw.value("SELECT count(*) FROM sqlite_master WHERE type = 'table'"), "8");

    // A second open finds nothing left to do.
    storage->reset();
    ASSERT_TRUE(storage_open_database(path));
    EXPECT_EQ(raw.value("SELECT count(*) FROM provider_snapshots"), "1");
}

TEST(DatabaseOpen, ColumnCheckComparesNamesExactly) {
    TempDir dir;
    auto connection = sql::Connection::open((dir.path() / "c.db").string(), {});
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->execute_batch("CREATE TABLE t (Identity_Key TEXT, other TEXT)"));
    EXPECT_EQ(storage_column_exists(*connection, "t", "other"), true);
    EXPECT_EQ(storage_column_exists(*connection, "t", "identity_key"), false);
    EXPECT_EQ(storage_column_exists(*connection, "missing", "other"), false);
}

// --- failures -----------------------------------------------------------------------------

// Makes a folder refuse new files, also for root (through the immutable flag), and undoes it.
class ReadOnlyFolder {
  public:
    explicit ReadOnlyFolder(std::filesystem::path path) : path_(std::move(path)) {
        ::chmod(path_.c_str(), 0555);
        if (can_create_file()) {
            set_immutable(true);
            immutable_ = !can_create_file();
        }
    }
    ~ReadOnlyFolder() {
        if (immutable_) {
            set_immutable(false);
        }
        ::chmod(path_.c_str(), 0755);
    }
    bool effective() const { return !can_create_file(); }

  private:
    bool can_create_file() const {
        const auto probe = path_ / ".probe";
        const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT, 0600);
        if (fd < 0) {
            return false;
        }
        ::close(fd);
        ::unlink(probe.c_str());
        return true;
    }
    void set_immutable(bool on) const {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0) {
            return;
        }
        int flags = 0;
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        ::close(fd);
    }

    std::filesystem::path path_;
    bool immutable_ = false;
};

TEST(DatabaseOpen, UnusableLocationsFailWithTheirKind) {
    TempDir dir;
    std::ofstream(dir.path() / "plain-file") << "x";

    struct Case {
        const char* name;
        std::filesystem::path path;
        StorageErrorKind kind;
        std::string_view text;
    };
    const Case cases[] = {
        {"parent is a file", dir.path() / "plain-file" / "sub" / "tallyfern.db",
         StorageErrorKind::CreateDirectory, "Tallyfern data directory could not be created"},
        {"path is a folder", dir.path(), StorageErrorKind::Database,
         "Tallyfern database is unavailable"},
        {"NUL in the path", std::filesystem::path(std::string("bad\0name.db", 11)),
         StorageErrorKind::Database, "Tallyfern database is unavailable"},
    };
    for (const Case& c : cases) {
        auto storage = storage_open_database(c.path);
        ASSERT_FALSE(storage) << c.name;
        EXPECT_EQ(storage.error().kind(), c.kind) << c.name;
        EXPECT_EQ(storage.error().display_text(), c.text) << c.name;
        // The display text never carries the inner error; the debug form does.
        EXPECT_NE(storage.error().debug_form().find('('), std::string::npos) << c.name;
    }
}

TEST(DatabaseOpen, AFileThatIsNotADatabaseIsLeftAsItWas) {
    TempDir dir;
    const auto path = dir.path() / "tallyfern.db";
    const std::string contents(4096, 'z');
    std::ofstream(path, std::ios::binary) << contents;

    auto storage = storage_open_database(path);
    ASSERT_FALSE(storage);
    EXPECT_EQ(storage.error().kind(), StorageErrorKind::Database);
    EXPECT_EQ(tallyfern::testing::read_file(path), contents);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "tallyfern.db-wal"));
}

TEST(DatabaseOpen, AReadOnlyFolderFailsWithoutWritingAnything) {
    TempDir dir;
    const auto folder = dir.path() / "data";
    std::filesystem::create_directory(folder);
    // An existing database in the old rollback-journal mode: switching it to WAL needs new files.
    {
        RawDb raw(folder / "existing.db");
        ASSERT_EQ(raw.exec("CREATE TABLE app_settings (id INTEGER PRIMARY KEY, payload TEXT)"), "");
    }
    const std::string existing_before = tallyfern::testing::read_file(folder / "existing.db");

    ReadOnlyFolder read_only(folder);
    if (!read_only.effective()) {
        GTEST_SKIP() << "cannot make a folder read-only for this user here";
    }
    for (const char* name : {"tallyfern.db", "existing.db"}) {
        auto storage = storage_open_database(folder / name);
        ASSERT_FALSE(storage) << name;
        EXPECT_EQ(storage.error().kind(), StorageErrorKind::Database) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "tallyfern.db"));
    EXPECT_EQ(tallyfern::testing::read_file(folder / "existing.db"), existing_before);
}

TEST(DatabaseLock, AWriteLockHeldElsewhereFailsTheWriteAfterTheBusyTimeout) {
    TempDir dir;
    const auto path = dir.path() / "tallyfern.db";
    auto storage = storage_open_database(path, {.busy_timeout_ms = 50});
    ASSERT_TRUE(storage);
    ASSERT_TRUE(storage_save_panel_height(**storage, 100));

    RawDb other(path);
    ASSERT_EQ(other.exec("BEGIN EXCLUSIVE"), "");
    auto saved = storage_save_panel_height(**storage, 200);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind(), StorageErrorKind::Database);
    ASSERT_EQ(other.exec("COMMIT"), "");

    // The handle stays usable and the failed write left nothing behind.
    EXPECT_EQ(storage_load_panel_height(**storage).value(), 100u);
    EXPECT_TRUE(storage_save_panel_height(**storage, 300));
    EXPECT_EQ(storage_load_panel_height(**storage).value(), 300u);
}

// --- transactions and the broken lock ---------------------------------------------------------

TEST(DatabaseTransaction, AFailingStatementRollsBackTheWholeTransaction) {
    TempDir dir;
    const auto path = dir.path() / "tallyfern.db";
    auto storage = storage_open_database(path);
    ASSERT_TRUE(storage);

    auto result = (*storage)->with_connection([](sql::Connection& c) -> StorageResult<void> {
        auto done = run_transaction(c, [](sql::Connection& tx) -> sql::Result<void> {
            if (auto ran = tx.execute_batch("INSERT INTO panel_state VALUES (1, 10)"); !ran) {
                return ran;
            }
            // Violates the check id = 1.
            return tx.execute_batch("INSERT INTO panel_state VALUES (2, 20)");
        });
        if (!done) {
            return std::unexpected(StorageError::database(done.error()));
        }
        return {};
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), StorageErrorKind::Database);

    RawDb raw(path);
    EXPECT_EQ(raw.value("SELECT count(*) FROM panel_state"), "0");
    EXPECT_EQ(raw.exec("INSERT INTO panel_state VALUES (1, 5)"), "") << "no lock may linger";
}

TEST(DatabaseReopen, AnOperationThatUnwindsFailsAloneAndTheConnectionIsOpenedAgain) {
    TempDir dir;
    log::log_install_for_testing(dir.path() / "test.log", log::Level::Debug);
    const auto path = dir.path() / "tallyfern.db";
    auto storage = storage_open_database(path);
    ASSERT_TRUE(storage);
    const auto unwind = [](sql::Connection& c) -> StorageResult<void> {
        (void)run_transaction(c, [](sql::Connection& tx) -> sql::Result<void> {
            (void)tx.execute_batch("INSERT INTO panel_state VALUES (1, 10)");
            throw std::runtime_error("unexpected");
        });
        return {};
    };

    auto failed = (*storage)->with_connection(unwind);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), StorageErrorKind::Poisoned);
    EXPECT_EQ(failed.error().display_text(), "Tallyfern database lock is unavailable");
    EXPECT_EQ((*storage)->reopened(), 1);
    // The unwound transaction was rolled back, and later operations work again.
    EXPECT_TRUE(storage_save_panel_height(**storage, 5));
    const auto height = storage_load_panel_height(**storage);
    ASSERT_TRUE(height);
    EXPECT_EQ(*height, std::optional<std::uint32_t>(5u));

    // While the database cannot be opened again, operations fail and each tries anew.
    ASSERT_TRUE(std::filesystem::remove(path));
    std::filesystem::remove(dir.path() / "tallyfern.db-wal");
    std::filesystem::remove(dir.path() / "tallyfern.db-shm");
    std::filesystem::create_directory(path);
    EXPECT_FALSE((*storage)->with_connection(unwind));
    const auto unavailable = storage_load_panel_height(**storage);
    ASSERT_FALSE(unavailable);
    EXPECT_EQ(unavailable.error().kind(), StorageErrorKind::Poisoned);
    EXPECT_NE(read_file(dir.path() / "test.log").find("could not be opened again (attempt 3/3)"),
              std::string::npos);
    std::filesystem::remove(path);
    EXPECT_TRUE(storage_save_panel_height(**storage, 7));
    EXPECT_EQ((*storage)->reopened(), 2);
    log::log_install_for_testing({}, log::Level::Info);
}

}  // namespace
}  // namespace tallyfern::storage
