#include <gtest/gtest.h>

#include <filesystem>

#include "storage/sqlite.hpp"
#include "support/named_pipe.hpp"
#include "support/temp_home.hpp"

namespace tallyfern::storage::sql {
namespace {

using tallyfern::testing::NamedPipe;
using tallyfern::testing::TempDir;

// Other programs' databases: only a regular file opens, and a pipe in the place of one fails at
// once instead of waiting for a writer.
TEST(SqliteOpen, ReadOnlyOpenRefusesAnythingButARegularFile) {
    TempDir dir;
    NamedPipe pipe(dir.path() / "state.vscdb");
    ASSERT_TRUE(pipe.made());
    std::filesystem::create_symlink(pipe.path(), dir.path() / "link.vscdb");
    std::filesystem::create_directory(dir.path() / "folder.vscdb");
    for (const char* name : {"state.vscdb", "link.vscdb", "folder.vscdb"}) {
        auto opened = Connection::open_read_only((dir.path() / name).string(), {});
        ASSERT_FALSE(opened) << name;
        EXPECT_EQ(opened.error().message, "the database is not a regular file") << name;
    }
    // Relative names too.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    EXPECT_FALSE(Connection::open_read_only("state.vscdb", {}));
    std::filesystem::current_path(previous);
    EXPECT_FALSE(pipe.finish()) << "an open blocked on the pipe";
}

// The check sits under SQLite's own file opens, so it holds for the read-write open, for a name
// swapped after any look at it, and for the journal files SQLite opens later.
TEST(SqliteOpen, EveryFileSqliteOpensIsCheckedWithoutBlocking) {
    TempDir dir;
    {
        NamedPipe pipe(dir.path() / "own.db");
        ASSERT_TRUE(pipe.made());
        EXPECT_FALSE(Connection::open(pipe.path().string(), {}));
        EXPECT_FALSE(pipe.finish()) << "the read-write open blocked on the pipe";
    }

    const auto db = dir.path() / "wal.db";
    {
        auto writer = Connection::open(db.string(), {});
        ASSERT_TRUE(writer);
        ASSERT_TRUE(writer->execute_batch(
            "PRAGMA journal_mode=WAL; CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1);"));
    }
    ASSERT_FALSE(std::filesystem::exists(dir.path() / "wal.db-wal"));
    NamedPipe wal(dir.path() / "wal.db-wal");
    ASSERT_TRUE(wal.made());
    auto reader = Connection::open_read_only(db.string(), {});
    ASSERT_TRUE(reader);
    auto statement = reader->prepare("SELECT count(*) FROM t");
    if (statement) {
        EXPECT_FALSE(statement->step());
    }
    EXPECT_FALSE(wal.finish()) << "reading blocked on the pipe in the WAL file's place";
}

}  // namespace
}  // namespace tallyfern::storage::sql
