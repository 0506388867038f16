#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <charconv>

#include "usage/text.hpp"
#include "usage/usage_log_scanner.hpp"
#include "usage/usage_test_support.hpp"

namespace tallyfern::usage {
namespace {

using testing::LogCapture;
using testing::set_mtime;
using testing::UsageDatabase;
using testing::write_bytes;

// A parse step for the tests: one Codex event per line "model tokens".
struct CountingParse {
    int* calls;
    std::vector<codex::TokenEvent> operator()(std::string_view text) const {
        ++*calls;
        std::vector<codex::TokenEvent> events;
        for_each_line(text, [&](std::string_view line) {
            const auto space = line.find(' ');
            if (space == std::string_view::npos) {
                return;
            }
            codex::TokenEvent e;
            e.timestamp = Timestamp{1714558830, 0};
            e.model = std::string(line.substr(0, space));
            std::from_chars(line.data() + space + 1, line.data() + line.size(), e.total);
            events.push_back(e);
        });
        return events;
    }
};

class ScannerTest : public ::testing::Test {
  protected:
    ScanResult<codex::TokenEvent> scan(const std::filesystem::path& path,
                                       std::string_view source = "codex",
                                       std::uint8_t version = 3) {
        return scan_usage_logs<codex::TokenEvent>(db_.rows(), source, path, version,
                                                  CountingParse{&calls_});
    }
    std::optional<std::string> row(const std::filesystem::path& path,
                                   std::string_view source = "codex") {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            st.st_size = 0;
        }
        auto loaded = db_.rows().load(source, path, st.st_size,
                                      modified_nanos_from(st.st_mtim.tv_sec, st.st_mtim.tv_nsec));
        EXPECT_TRUE(loaded);
        return loaded ? *loaded : std::nullopt;
    }
    // Whether the row of the source and path exists under the file's current fingerprint.
    bool has_row(const std::filesystem::path& path, std::string_view source = "codex") {
        return row(path, source).has_value();
    }

    // One pass over the files: the model of each file's one event ("" when there is not one).
    std::vector<std::string> pass_models(const std::vector<std::filesystem::path>& files) {
        LogScanPass pass(db_.rows());
        std::vector<std::string> models;
        for (const auto& file : files) {
            auto scanned = pass.scan<codex::TokenEvent>("codex", file, 3, CountingParse{&calls_});
            const bool one = scanned && *scanned && (*scanned)->size() == 1;
            EXPECT_TRUE(one) << file;
            models.push_back(one ? (**scanned)[0].model : std::string());
        }
        EXPECT_TRUE(pass.finish("codex", files));
        return models;
    }

    tallyfern::testing::TempDir dir_;
    UsageDatabase db_;
    LogCapture log_;
    int calls_ = 0;
};

TEST_F(ScannerTest, MissStoresEventsAndUnchangedFileHitsWithoutReading) {
    const auto file = dir_.path() / "a.log";
    write_bytes(file, "gpt-5 10\r\ngpt-5 20\n");
    set_mtime(file, 1714558830, 123456789);

    auto first = scan(file);
    ASSERT_TRUE(first && *first);
    ASSERT_EQ((*first)->size(), 2u);
    EXPECT_EQ((**first)[1].total, 20u);
    EXPECT_EQ(calls_, 1);
    EXPECT_EQ(row(file),
              serialize_cached_log_events(CachedLogEvents<codex::TokenEvent>{3, **first}));

    // Same size and time, other content: the stored events still count.
    write_bytes(file, "gpt-5 99\r\ngpt-5 99\n");
    set_mtime(file, 1714558830, 123456789);
    auto second = scan(file);
    ASSERT_TRUE(second && *second);
    EXPECT_EQ(**second, **first);
    EXPECT_EQ(calls_, 1);

    // A new modification time alone makes it parse again and rewrites the row.
    set_mtime(file, 1714558831, 0);
    auto third = scan(file);
    ASSERT_TRUE(third && *third);
    EXPECT_EQ((**third)[0].total, 99u);
    EXPECT_EQ(calls_, 2);

    EXPECT_EQ(log_.count({"[DEBUG] [cache] local usage cache miss for codex"}), 2);
    EXPECT_EQ(log_.count({"[DEBUG] [cache] local usage cache hit for codex"}), 1);
    EXPECT_EQ(log_.count({"a.log"}), 0);
}

TEST_F(ScannerTest, EmptyFileIsCachedAsAnEmptyList) {
    const auto file = dir_.path() / "empty.log";
    write_bytes(file, "");
    for (int i = 0; i < 2; ++i) {
        auto scanned = scan(file);
        ASSERT_TRUE(scanned && *scanned);
        EXPECT_TRUE((*scanned)->empty());
    }
    EXPECT_EQ(calls_, 1);
    EXPECT_EQ(row(file), R"({"schema_version":3,"events":[]})");
}

TEST_F(ScannerTest, OtherSchemaVersionOrUnreadablePayloadIsAMiss) {
    const auto file = dir_.path() / "s.log";
    write_bytes(file, "m 1\n");
    ASSERT_TRUE(scan(file, "codex", 2));
    EXPECT_EQ(calls_, 1);
    ASSERT_TRUE(scan(file, "codex", 3));
    EXPECT_EQ(calls_, 2);
    EXPECT_EQ(row(file)->substr(0, 20), R"({"schema_version":3,)");

    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    const auto nanos = modified_nanos_from(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    const std::string bad_payloads[] = {
        R"({"schema_version":3,"events":[]}x)",
        R"({"schema_version":3,"schema_version":3,"events":[]})",
        R"({"schema_version":3})",
        "not json",
    };
    for (const auto& payload : bad_payloads) {
        ASSERT_TRUE(db_.rows().store("codex", file, st.st_size, nanos, payload));
        const int before = calls_;
        auto scanned = scan(file);
        ASSERT_TRUE(scanned && *scanned) << payload;
        EXPECT_EQ(calls_, before + 1) << payload;
        EXPECT_EQ((*scanned)->size(), 1u);
    }
}

// A pass over many files reads the rows at once and decodes them as they come: only a row under
// the file's fingerprint whose text decodes with the pass's schema version answers; every other
// file is parsed, as a lookup of its row alone would have it.
TEST_F(ScannerTest, RowsReadAtOnceAnswerAsTheirOwnLookupWould) {
    std::vector<std::filesystem::path> files;
    for (const char* name : {"a.log", "b.log", "c.log", "d.log", "e.log"}) {
        files.push_back(dir_.path() / name);
        write_bytes(files.back(), "m 1\n");
    }
    codex::TokenEvent stored_event;
    stored_event.timestamp = Timestamp{1714558830, 0};
    stored_event.model = "stored";
    stored_event.total = 77;
    const auto payload = [&](std::uint8_t version) {
        return serialize_cached_log_events(
            CachedLogEvents<codex::TokenEvent>{version, {stored_event}});
    };
    const auto store = [&](const std::filesystem::path& file, std::int64_t size_change,
                           const std::string& text) {
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        ASSERT_TRUE(db_.rows().store("codex", file, st.st_size + size_change,
                                     modified_nanos_from(st.st_mtim.tv_sec, st.st_mtim.tv_nsec),
                                     text));
    };
    // The first file (no row) is looked up alone; the rows are read at the second.
    store(files[1], 0, payload(3));
    store(files[2], 0, "not json");
    store(files[3], 0, payload(2));
    store(files[4], 1, payload(3));  // another size: stale

    EXPECT_EQ(pass_models(files), (std::vector<std::string>{"m", "stored", "m", "m", "m"}));
    EXPECT_EQ(calls_, 4);
}

TEST_F(ScannerTest, RowsReadAtOnceAnswerFilesHandedInAnyOrder) {
    codex::TokenEvent stored_event;
    stored_event.timestamp = Timestamp{1714558830, 0};
    stored_event.model = "stored";
    const std::string payload =
        serialize_cached_log_events(CachedLogEvents<codex::TokenEvent>{3, {stored_event}});
    // Every file but c.log has a row; the files come out of path order.
    std::vector<std::filesystem::path> files;
    for (const char* name : {"f.log", "b.log", "c.log", "a.log", "e.log", "d.log"}) {
        files.push_back(dir_.path() / name);
        write_bytes(files.back(), "m 1\n");
        if (std::string_view(name) == "c.log") {
            continue;
        }
        struct stat st {};
        ASSERT_EQ(::stat(files.back().c_str(), &st), 0);
        ASSERT_TRUE(db_.rows().store("codex", files.back(), st.st_size,
                                     modified_nanos_from(st.st_mtim.tv_sec, st.st_mtim.tv_nsec),
                                     payload));
    }
    EXPECT_EQ(pass_models(files),
              (std::vector<std::string>{"stored", "stored", "m", "stored", "stored", "stored"}));
    EXPECT_EQ(calls_, 1);
}

TEST_F(ScannerTest, SourcesKeepTheirOwnRowsAndOldFilesCacheToo) {
    const auto file = dir_.path() / "old.log";
    write_bytes(file, "m 5\n");
    set_mtime(file, -86400, 250'000'000);
    ASSERT_TRUE(scan(file, "claude"));
    ASSERT_TRUE(scan(file, "claude@0a1b2c3d"));
    EXPECT_EQ(calls_, 2);
    ASSERT_TRUE(scan(file, "claude"));
    ASSERT_TRUE(scan(file, "claude@0a1b2c3d"));
    EXPECT_EQ(calls_, 2);
    EXPECT_TRUE(
        db_.rows().load("claude", file, 4, -86400LL * 1'000'000'000 + 250'000'000)->has_value());
}

TEST_F(ScannerTest, VanishedFileIsSkippedSilentlyAndLosesItsRow) {
    const auto file = dir_.path() / "gone.log";
    write_bytes(file, "m 1\n");
    ASSERT_TRUE(scan(file));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    std::filesystem::remove(file);

    auto scanned = scan(file);
    ASSERT_TRUE(scanned);
    EXPECT_FALSE(scanned->has_value());
    EXPECT_FALSE(db_.rows()
                     .load("codex", file, st.st_size,
                           modified_nanos_from(st.st_mtim.tv_sec, st.st_mtim.tv_nsec))
                     ->has_value());
    // A missing folder counts as absent as well.
    ASSERT_TRUE(scan(dir_.path() / "no-such-dir" / "x.log"));
    EXPECT_EQ(log_.count({"[WARN]"}), 0);
}

TEST_F(ScannerTest, UnreadableFilesAreWarnedOncePerRunUntilReadAgain) {
    const auto file = dir_.path() / "bad.log";
    write_bytes(file, "m 1\n");
    ASSERT_TRUE(scan(file));
    // Not UTF-8.
    write_bytes(file, "m 1\n\xff\xfe\n");
    for (int i = 0; i < 3; ++i) {
        auto scanned = scan(file);
        ASSERT_TRUE(scanned);
        EXPECT_FALSE(scanned->has_value());
    }
    EXPECT_FALSE(has_row(file));
    const std::initializer_list<std::string_view> warning = {
        "[WARN] [plugin:codex] Could not read a local usage log; skipped it for this refresh"};
    EXPECT_EQ(log_.count(warning), 1);

    // Once read, a new failure is warned about again.
    write_bytes(file, "m 2\n");
    ASSERT_TRUE(scan(file) && scan(file)->has_value());
    write_bytes(file, "\xc0\xaf");
    ASSERT_TRUE(scan(file));
    EXPECT_EQ(log_.count(warning), 2);

    // A folder in place of the file cannot be read; its metadata can.
    const auto folder = dir_.path() / "folder.log";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(scan(folder));
    ASSERT_TRUE(scan(folder));
    EXPECT_EQ(log_.count(warning), 3);

    // A pipe in place of a log is not waited on.
    const auto pipe = dir_.path() / "pipe.log";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    auto piped = scan(pipe);
    ASSERT_TRUE(piped);
    EXPECT_FALSE(piped->has_value());
    EXPECT_EQ(log_.count(warning), 4);

    // Metadata that cannot be read (a link loop) is warned about the same way.
    std::filesystem::create_symlink(dir_.path() / "loop2", dir_.path() / "loop1");
    std::filesystem::create_symlink(dir_.path() / "loop1", dir_.path() / "loop2");
    auto looped = scan(dir_.path() / "loop1");
    ASSERT_TRUE(looped);
    EXPECT_FALSE(looped->has_value());
    ASSERT_TRUE(scan(dir_.path() / "loop1"));
    EXPECT_EQ(log_.count(warning), 5);

    // The same path under another source is its own pair.
    ASSERT_TRUE(scan(folder, "pi"));
    EXPECT_EQ(log_.count({"[WARN] [plugin:pi]"}), 1);
    EXPECT_EQ(log_.count({"bad.log"}), 0);
}

TEST(ScannerWarningMarks, InsertReportsNewPairsAndRemoveClears) {
    const std::filesystem::path p = "/tmp/marks-test.log";
    EXPECT_TRUE(usage_log_warning_mark("x", p, true));
    EXPECT_FALSE(usage_log_warning_mark("x", p, true));
    EXPECT_TRUE(usage_log_warning_mark("y", p, true));
    EXPECT_FALSE(usage_log_warning_mark("x", p, false));
    EXPECT_TRUE(usage_log_warning_mark("x", p, true));
}

// Rows that fail on demand, for the storage failure paths.
class FailingRows final : public LogCacheRows {
  public:
    explicit FailingRows(LogCacheRows& inner) : inner_(inner) {}
    bool fail_load = false, fail_store = false, fail_remove = false;

    storage::StorageResult<std::optional<std::string>> load(std::string_view s,
                                                            const std::filesystem::path& p,
                                                            std::int64_t size,
                                                            std::int64_t nanos) override {
        if (fail_load) {
            return std::unexpected(storage::StorageError::poisoned());
        }
        return inner_.load(s, p, size, nanos);
    }
    storage::StorageResult<void> store(std::string_view s, const std::filesystem::path& p,
                                       std::int64_t size, std::int64_t nanos,
                                       std::string_view json) override {
        if (fail_store) {
            return std::unexpected(storage::StorageError::poisoned());
        }
        return inner_.store(s, p, size, nanos, json);
    }
    storage::StorageResult<void> remove(std::string_view s,
                                        const std::filesystem::path& p) override {
        if (fail_remove) {
            return std::unexpected(storage::StorageError::poisoned());
        }
        return inner_.remove(s, p);
    }
    storage::StorageResult<void> prune(std::string_view s,
                                       const std::vector<std::filesystem::path>& c) override {
        return inner_.prune(s, c);
    }

  private:
    LogCacheRows& inner_;
};

TEST_F(ScannerTest, StorageFailuresFailTheScan) {
    FailingRows rows(db_.rows());
    const auto file = dir_.path() / "f.log";
    write_bytes(file, "m 1\n");
    const auto run = [&](const std::filesystem::path& p) {
        return scan_usage_logs<codex::TokenEvent>(rows, "codex", p, 3, CountingParse{&calls_});
    };

    rows.fail_load = true;
    auto looked_up = run(file);
    ASSERT_FALSE(looked_up);
    EXPECT_EQ(looked_up.error().kind(), LogScanError::Kind::Storage);
    EXPECT_EQ(calls_, 0);  // the file was not read

    rows.fail_load = false;
    rows.fail_store = true;
    auto stored = run(file);
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().kind(), LogScanError::Kind::Storage);
    EXPECT_FALSE(has_row(file));

    rows.fail_store = false;
    rows.fail_remove = true;
    auto removed = run(dir_.path() / "missing.log");
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().kind(), LogScanError::Kind::Storage);
}

TEST_F(ScannerTest, NamesThatAreNotUtf8KeepTheirOwnRows) {
    // Two names that differ only in a byte that is not UTF-8, with equal size and time: each
    // file gives its own events, on the first scan and from the cache.
    const auto ff = dir_.path() / std::string("log-\xff.log");
    const auto fe = dir_.path() / std::string("log-\xfe.log");
    write_bytes(ff, "m 1\n");
    write_bytes(fe, "m 2\n");
    set_mtime(ff, 1714558830);
    set_mtime(fe, 1714558830);
    for (int round = 0; round < 2; ++round) {
        auto first = scan(ff);
        auto second = scan(fe);
        ASSERT_TRUE(first && *first && second && *second);
        ASSERT_EQ((*first)->size(), 1u);
        ASSERT_EQ((*second)->size(), 1u);
        EXPECT_EQ((**first)[0].total, 1u) << round;
        EXPECT_EQ((**second)[0].total, 2u) << round;
    }
    EXPECT_EQ(calls_, 2);
}

// Rows that count the lookups and stores reaching the database, with the memory of decoded
// events passed through.
class CountingRows final : public LogCacheRows {
  public:
    explicit CountingRows(LogCacheRows& inner) : inner_(inner) {}
    int loads = 0, stores = 0, prunes = 0, listings = 0;

    storage::StorageResult<std::optional<std::string>> load(std::string_view s,
                                                            const std::filesystem::path& p,
                                                            std::int64_t size,
                                                            std::int64_t nanos) override {
        ++loads;
        return inner_.load(s, p, size, nanos);
    }
    storage::StorageResult<void> store(std::string_view s, const std::filesystem::path& p,
                                       std::int64_t size, std::int64_t nanos,
                                       std::string_view json) override {
        ++stores;
        return inner_.store(s, p, size, nanos, json);
    }
    storage::StorageResult<void> store_batch(std::span<const storage::CachedLogRow> rows) override {
        stores += static_cast<int>(rows.size());
        return inner_.store_batch(rows);
    }
    storage::StorageResult<void> remove(std::string_view s,
                                        const std::filesystem::path& p) override {
        return inner_.remove(s, p);
    }
    storage::StorageResult<void> prune(std::string_view s,
                                       const std::vector<std::filesystem::path>& c) override {
        ++prunes;
        return inner_.prune(s, c);
    }
    storage::StorageResult<std::optional<std::int64_t>> count(std::string_view s) override {
        return inner_.count(s);
    }
    storage::StorageResult<std::optional<Fingerprints>> fingerprints(std::string_view s) override {
        ++listings;
        return inner_.fingerprints(s);
    }
    storage::StorageResult<std::optional<StoredRows>> stored_rows(std::string_view s) override {
        ++listings;
        return inner_.stored_rows(s);
    }
    std::shared_ptr<const void> recall(std::string_view s, const std::filesystem::path& p,
                                       const FileFingerprint& f, std::uint8_t v, std::type_index t,
                                       std::uint64_t pass) override {
        return inner_.recall(s, p, f, v, t, pass);
    }
    void remember(std::string_view s, const std::filesystem::path& p, const FileFingerprint& f,
                  std::uint8_t v, std::type_index t, std::shared_ptr<const void> e,
                  std::uint64_t pass) override {
        inner_.remember(s, p, f, v, t, std::move(e), pass);
    }
    std::uint64_t begin_pass(std::string_view s) override { return inner_.begin_pass(s); }
    std::optional<std::size_t> seen_in_pass(std::string_view s, std::uint64_t pass) override {
        return inner_.seen_in_pass(s, pass);
    }

  private:
    LogCacheRows& inner_;
};

// The Codex test step, line by line.
auto counting_line_step(int* calls) {
    return LineStep{std::string_view(),
                    [calls](std::string_view line, std::vector<codex::TokenEvent>& events) {
                        ++*calls;
                        auto parsed = CountingParse{calls}(line);
                        --*calls;
                        events.insert(events.end(), parsed.begin(), parsed.end());
                    }};
}

TEST_F(ScannerTest, APassKeepsWhatItReadUntilTheRowChanges) {
    const std::vector<std::filesystem::path> files = {dir_.path() / "a.log", dir_.path() / "b.log"};
    write_bytes(files[0], "m 1\nm 2\n");
    write_bytes(files[1], "m 3\n");
    CountingRows rows(db_.rows());
    const auto pass_over = [&](const std::vector<std::filesystem::path>& list) {
        LogScanPass pass(rows);
        std::vector<std::size_t> sizes;
        for (const auto& file : list) {
            auto scanned =
                pass.scan<codex::TokenEvent>("codex", file, 3, counting_line_step(&calls_));
            EXPECT_TRUE(scanned && *scanned);
            sizes.push_back(scanned && *scanned ? (*scanned)->size() : 0);
        }
        EXPECT_TRUE(pass.finish("codex", list));
        return sizes;
    };

    // The first pass reads both files (three lines) and stores both rows at the end; the first
    // file is looked up, and the source's rows listed for the next (no row: no lookup).
    EXPECT_EQ(pass_over(files), (std::vector<std::size_t>{2, 1}));
    EXPECT_EQ(calls_, 3);
    EXPECT_EQ(rows.stores, 2);
    EXPECT_EQ(rows.loads, 1);
    EXPECT_TRUE(has_row(files[0]) && has_row(files[1]));

    // Nothing changed: no lookup, no read, and no prune, as the rows are the files seen.
    EXPECT_EQ(pass_over(files), (std::vector<std::size_t>{2, 1}));
    EXPECT_EQ(calls_, 3);
    EXPECT_EQ(rows.loads, 1);
    EXPECT_EQ(rows.prunes, 0);
    EXPECT_EQ(log_.count({"local usage cache hit for codex"}), 2);

    // A row written by someone else is looked up again (here: one that does not read), and a
    // row of a file not handed over makes the pass prune.
    struct stat st {};
    ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
    ASSERT_TRUE(db_.rows().store("codex", files[0], st.st_size,
                                 modified_nanos_from(st.st_mtim.tv_sec, st.st_mtim.tv_nsec), "x"));
    ASSERT_TRUE(db_.rows().store("codex", dir_.path() / "gone.log", 1, 1, "{}"));
    EXPECT_EQ(pass_over(files), (std::vector<std::size_t>{2, 1}));
    EXPECT_EQ(calls_, 5);
    EXPECT_EQ(rows.loads, 2);
    EXPECT_EQ(rows.prunes, 1);
    EXPECT_FALSE(db_.rows().load("codex", dir_.path() / "gone.log", 1, 1)->has_value());

    // A file no longer listed loses its row, and its events are not answered from memory when
    // it comes back.
    EXPECT_EQ(pass_over({files[1]}), (std::vector<std::size_t>{1}));
    EXPECT_FALSE(has_row(files[0]));
    EXPECT_EQ(pass_over(files), (std::vector<std::size_t>{2, 1}));
    EXPECT_EQ(calls_, 7);
    EXPECT_TRUE(has_row(files[0]));
}

// A process that ends between its pass and the commit loses only the rows of that pass: the
// rows and data written before stay, and the next pass parses the files again with the same
// results.
TEST_F(ScannerTest, ACrashBeforeTheCommitLosesOnlyThatPassesRows) {
    const auto kept = dir_.path() / "kept.log";
    write_bytes(kept, "m 7\n");
    std::vector<std::filesystem::path> files;
    for (int i = 0; i < 20; ++i) {
        files.push_back(dir_.path() / ("f" + std::to_string(i) + ".log"));
        write_bytes(files.back(), "m " + std::to_string(i) + "\nn 1\n");
    }
    const auto db_file = dir_.path() / "crash" / "tallyfern.db";
    {
        auto opened = storage::storage_open_database(db_file);
        ASSERT_TRUE(opened);
        DatabaseLogCacheRows rows(**opened);
        ASSERT_TRUE(
            scan_usage_logs<codex::TokenEvent>(rows, "codex", kept, 3, CountingParse{&calls_}));
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto opened = storage::storage_open_database(db_file);
        int code = opened ? 0 : 1;
        if (opened) {
            DatabaseLogCacheRows rows(**opened);
            LogScanPass pass(rows);
            for (const auto& file : files) {
                if (!pass.scan<codex::TokenEvent>("codex", file, 3, counting_line_step(&calls_))) {
                    code = 1;
                }
            }
            code = code == 0 && pass.buffered_rows() == files.size() ? 0 : 1;
        }
        ::_exit(code);  // before the commit
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    auto opened = storage::storage_open_database(db_file);
    ASSERT_TRUE(opened);
    DatabaseLogCacheRows rows(**opened);
    EXPECT_EQ(*rows.count("codex"), 1);
    const int before = calls_;
    LogScanPass pass(rows);
    auto old = pass.scan<codex::TokenEvent>("codex", kept, 3, CountingParse{&calls_});
    ASSERT_TRUE(old && *old);
    EXPECT_EQ((**old)[0].total, 7u);
    EXPECT_EQ(calls_, before);  // from its row
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto scanned = pass.scan<codex::TokenEvent>("codex", files[i], 3, CountingParse{&calls_});
        ASSERT_TRUE(scanned && *scanned);
        ASSERT_EQ((*scanned)->size(), 2u);
        EXPECT_EQ((**scanned)[0].total, i);
    }
    EXPECT_EQ(calls_, before + static_cast<int>(files.size()));
    ASSERT_TRUE(pass.commit());
    EXPECT_EQ(*rows.count("codex"), 21);

    // After a restart every file comes from its row: the first one looked up, the others from
    // the source's rows read in one statement; a file changed since is parsed again.
    write_bytes(files[7], "m 70\nn 1\nn 2\n");
    auto reopened = storage::storage_open_database(db_file);
    ASSERT_TRUE(reopened);
    DatabaseLogCacheRows fresh(**reopened);
    CountingRows counted(fresh);
    LogScanPass again(counted);
    const int parsed = calls_;
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto scanned = again.scan<codex::TokenEvent>("codex", files[i], 3, CountingParse{&calls_});
        ASSERT_TRUE(scanned && *scanned);
        EXPECT_EQ((**scanned)[0].total, i == 7 ? 70u : i);
    }
    EXPECT_EQ(calls_, parsed + 1);
    EXPECT_EQ(counted.loads, 1);
    EXPECT_EQ(counted.listings, 1);
}

TEST(ModifiedNanos, ClampsToTheSignedRange) {
    EXPECT_EQ(modified_nanos_from(1, 5), 1'000'000'005);
    EXPECT_EQ(modified_nanos_from(-2, 700'000'000), -1'300'000'000);
    EXPECT_EQ(modified_nanos_from(INT64_MAX / 10, 0), INT64_MAX);
    EXPECT_EQ(modified_nanos_from(INT64_MIN / 10, 999'999'999), INT64_MIN + 999'999'999);
}

}  // namespace
}  // namespace tallyfern::usage
