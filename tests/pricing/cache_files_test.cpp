#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "log_capture.hpp"
#include "pricing/cache_files.hpp"
#include "support/temp_home.hpp"

namespace tallyfern::pricing {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

bool has_temp_files(const fs::path& dir) {
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().filename().string().starts_with(".tmp")) {
            return true;
        }
    }
    return false;
}

void write_text(const fs::path& path, std::string_view text) {
    ASSERT_TRUE(pricing_write_cache_file(path, text));
}

TEST(CacheFileWriter, CreatesMissingFoldersAndReplacesWhole) {
    TempDir dir;
    const fs::path target = dir.path() / "a" / "b" / "litellm.json";
    write_text(target, "first");
    EXPECT_EQ(read_file(target), "first");
    write_text(target, "second, longer");
    EXPECT_EQ(read_file(target), "second, longer");
    EXPECT_FALSE(has_temp_files(target.parent_path()));

    const auto no_parent = pricing_write_cache_file("state.json", "x");
    ASSERT_FALSE(no_parent);
    EXPECT_EQ(pricing_error_text(no_parent.error()), "Pricing cache path has no parent directory.");
}

TEST(CacheFileWriter, FailedRenameLeavesTargetAndNoTemporaryFile) {
    TempDir dir;
    const fs::path target = dir.path() / "litellm.json";
    fs::create_directories(target / "occupied");  // a folder where the file should go
    const auto result = pricing_write_cache_file(target, "new");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, PricingErrorKind::Io);
    EXPECT_EQ(pricing_error_text(result.error()), "Pricing cache could not be read or written.");
    EXPECT_TRUE(pricing_error_source(result.error()));
    EXPECT_TRUE(fs::is_directory(target / "occupied"));
    EXPECT_FALSE(has_temp_files(dir.path()));
}

TEST(CacheFileWriter, FullDiskLeavesOldContentAndNoTemporaryFile) {
    TempDir dir;
    const fs::path target = dir.path() / "models_dev.json";
    write_text(target, "old");
    // A file size limit makes write() fail with EFBIG, as a full disk fails it with ENOSPC.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto result = pricing_write_cache_file(target, std::string(4096, 'x'));
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, PricingErrorKind::Io);
    EXPECT_EQ(read_file(target), "old");
    EXPECT_FALSE(has_temp_files(dir.path()));
}

TEST(CacheFileWriter, FilesAreReadableOnlyByTheUser) {
    TempDir dir;
    const fs::path target = dir.path() / "state.json";
    const mode_t old_mask = ::umask(0);  // the mode must not depend on the caller's umask
    const auto written = pricing_write_cache_file(target, "{}");
    ::umask(old_mask);
    ASSERT_TRUE(written);
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(CacheFileWriter, RemovesTemporaryFilesAKilledWriterLeft) {
    TempDir dir;
    const auto leave = [&](const std::string& name, std::chrono::minutes age) {
        const fs::path path = dir.path() / name;
        std::ofstream(path) << "partial";
        const auto when = fs::file_time_type::clock::now() - age;
        fs::last_write_time(path, when);
        return path;
    };
    const fs::path stale = leave(".tmpAb12Cd", std::chrono::minutes(60));
    const fs::path stale_too = leave(".tmp000000", std::chrono::minutes(11));
    const fs::path in_progress = leave(".tmpXy34Zw", std::chrono::minutes(0));
    const fs::path not_ours = leave(".tmpnotours", std::chrono::minutes(60));
    const fs::path other = leave("notes.tmpAb12Cd", std::chrono::minutes(60));
    fs::create_directory(dir.path() / ".tmpFolder");

    write_text(dir.path() / "litellm.json", "{}");
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_FALSE(fs::exists(stale_too));
    EXPECT_TRUE(fs::exists(in_progress)) << "a young one may belong to a writer at work";
    EXPECT_TRUE(fs::exists(not_ours));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_TRUE(fs::is_directory(dir.path() / ".tmpFolder"));
    EXPECT_EQ(read_file(dir.path() / "litellm.json"), "{}");
}

TEST(CacheFileReader, OnlyRegularFilesOfBoundedSize) {
    TempDir dir;
    const fs::path fifo = dir.path() / "fifo.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(read_utf8_file(fifo)) << "a named pipe must not block the reader";
    EXPECT_FALSE(read_utf8_file(dir.path())) << "a folder";

    const fs::path big = dir.path() / "big.json";
    std::ofstream(big) << "{}";
    fs::resize_file(big, kMaxCacheFileBytes + 1);  // sparse: costs no disk
    EXPECT_FALSE(read_utf8_file(big));
    fs::resize_file(big, 2);
    EXPECT_EQ(read_utf8_file(big), "{}");
}

TEST(FetchState, EtagsThatMayNotBeSentBackAreDropped) {
    struct Case {
        const char* name;
        std::string etag;
        bool kept;
    };
    const Case cases[] = {
        {"plain", "\"abc\"", true},
        {"weak with a tab", "W/\"a\tb\"", true},
        {"longest kept", std::string(kMaxStoredEtagBytes, 'e'), true},
        {"one byte too long", std::string(kMaxStoredEtagBytes + 1, 'e'), false},
        {"line break: a header of its own", "\"a\"\r\nX-Injected: 1", false},
        {"bare line feed", "\"a\"\nX: 1", false},
        {"NUL", std::string("\"a\0b\"", 5), false},
        {"not ASCII", "\"\xc3\xa9\"", false},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(storable_etag(c.etag).has_value(), c.kept);
        // Written by hand (or by an older version): the reader checks it again.
        std::string escaped;
        for (char ch : c.etag) {
            const auto byte = static_cast<unsigned char>(ch);
            if (byte < 0x20 || ch == '"' || ch == '\\') {
                escaped += fmt::format("\\u{:04x}", byte);
            } else {
                escaped += ch;
            }
        }
        write_text(dir.path() / "state.json", R"({"litellm":{"etag":")" + escaped +
                                                  R"(","fetched_at":"2026-05-28T20:26:41Z"}})");
        const auto state = read_fetch_state_file(dir.path());
        ASSERT_EQ(state.size(), 1u);
        EXPECT_EQ(state.at(PriceSource::litellm).etag.has_value(), c.kept);
        EXPECT_EQ(state.at(PriceSource::litellm).fetched_at, (Timestamp{1'780'000'001, 0}))
            << "the rest of the state is kept";
    }
}

TEST(FetchState, RoundTripToTheNanosecondAndInvalidFilesGiveAnEmptyState) {
    TempDir dir;
    PricingSourcesState state;
    state[PriceSource::litellm] =
        SourceState{"W/\"abc\"", Timestamp{1'780'000'000, 123'456'789}, std::nullopt};
    state[PriceSource::models_dev] =
        SourceState{std::nullopt, Timestamp{1'780'000'001, 0}, Timestamp{1'780'000'002, 500'000}};
    state[PriceSource::supplement] = SourceState{};
    ASSERT_TRUE(write_fetch_state_file(dir.path(), state));
    EXPECT_EQ(read_file(dir.path() / "state.json"),
              R"({"litellm":{"etag":"W/\"abc\"","fetched_at":"2026-05-28T20:26:40.123456789Z",)"
              R"("failed_at":null},"models_dev":{"etag":null,"fetched_at":"2026-05-28T20:26:41Z",)"
              R"("failed_at":"2026-05-28T20:26:42.000500Z"},)"
              R"("supplement":{"etag":null,"fetched_at":null,"failed_at":null}})");
    EXPECT_EQ(read_fetch_state_file(dir.path()), state);

    const auto lenient = deserialize_fetch_state(
        R"({"supplement":{"fetched_at":"2026-05-28T22:26:41+02:00","extra":1},"litellm":{}})");
    ASSERT_TRUE(lenient) << lenient.error();
    EXPECT_EQ(lenient->at(PriceSource::supplement).fetched_at, (Timestamp{1'780'000'001, 0}));
    EXPECT_EQ(lenient->at(PriceSource::litellm), SourceState{});

    const auto unknown = deserialize_fetch_state(R"({"Models_dev":{}})");
    ASSERT_FALSE(unknown);
    EXPECT_NE(unknown.error().find(
                  "unknown variant `Models_dev`, expected one of `litellm`, `models_dev`, "
                  "`supplement`"),
              std::string::npos)
        << unknown.error();
    for (const char* bad :
         {R"({"litellm":{},"openrouter":{}})", R"({"models-dev":{}})", R"({"models_dev ":{}})",
          "not json", R"({"litellm":{"fetched_at":"yesterday"}})"}) {
        write_text(dir.path() / "state.json", bad);
        EXPECT_TRUE(read_fetch_state_file(dir.path()).empty()) << bad;
    }
    fs::remove(dir.path() / "state.json");
    EXPECT_TRUE(read_fetch_state_file(dir.path()).empty());
}

TEST(FetchState, DueRule) {
    const Timestamp now{2'000'000'000, 500};
    const auto ago = [&](std::int64_t seconds, std::int32_t nanos = 0) {
        Timestamp t = now;
        t.seconds -= seconds;
        if (nanos > 0) {  // a little less than `seconds` ago
            t.nanos += nanos;
        }
        return t;
    };
    struct Case {
        std::optional<Timestamp> fetched;
        std::optional<Timestamp> failed;
        bool due;
        const char* why;
    };
    for (const Case& c : {
             Case{std::nullopt, std::nullopt, true, "never fetched"},
             Case{ago(86399), std::nullopt, false, "fetched 86399 s ago"},
             Case{ago(86400, 1), std::nullopt, false, "a nanosecond short of a day"},
             Case{ago(86400), std::nullopt, true, "fetched a day ago"},
             Case{ago(7 * 86400), ago(1799), false, "failed 1799 s ago wins over a stale fetch"},
             Case{ago(7 * 86400), ago(1800), true, "failed 1800 s ago"},
             Case{std::nullopt, ago(1800), true, "never fetched, failed long enough ago"},
             Case{ago(10), ago(1800), false, "failure old, fetch recent"},
             Case{std::nullopt, ago(-3600), false, "a failure in the future counts as recent"},
             Case{ago(-86400 * 30), std::nullopt, false, "a fetch in the future is recent"},
         }) {
        const SourceState state{std::nullopt, c.fetched, c.failed};
        EXPECT_EQ(pricing_source_due(&state, now), c.due) << c.why;
    }
    EXPECT_TRUE(pricing_source_due(nullptr, now));
}

constexpr std::string_view kBuiltinLitellm =
    R"({"models":{"a":{"cr":0.1,"cw":1,"i":1,"o":2},"b":{"cr":0.2,"cw":2,"i":2,"o":4}},)"
    R"("retrieved_at":"2026-03-15T00:00:00Z"})";
constexpr std::string_view kBuiltinModelsDev = R"({"models":{"m":{"cr":1,"cw":1,"i":1,"o":1}}})";

std::string supplement_doc(std::optional<std::string> updated_at, std::string_view model) {
    std::string doc = "{";
    if (updated_at) {
        doc += R"("updated_at":")" + *updated_at + "\",";
    }
    return doc + R"("pricing":{")" + std::string(model) +
           R"(":{"input_per_million":1,"output_per_million":2}}})";
}

BuiltinDocuments builtin(std::optional<std::string> updated_at) {
    return {supplement_doc(std::move(updated_at), "builtin-model"), std::string(kBuiltinLitellm),
            std::string(kBuiltinModelsDev)};
}

TEST(SnapshotLoad, SupplementChoiceByDate) {
    struct Case {
        std::optional<std::string> builtin_date;
        std::optional<std::string> cached_date;
        bool cached_wins;
    };
    for (const Case& c : {
             Case{"2026-07-01T12:00:00Z", "2026-07-02", true},
             Case{"2026-07-01T12:00:00Z", "2026-07-01", false},
             Case{"2026-07-01T00:00:00Z", "2026-07-01", true},  // equal dates
             Case{"2026-07-01T12:00:00.000000001Z", "2026-07-01T14:00:00+02:00", false},
             Case{"2026-07-01T12:00:00Z", std::nullopt, false},
             Case{"2026-07-01T12:00:00Z", "soon", false},
             Case{std::nullopt, std::nullopt, true},
             Case{std::nullopt, "2020-01-01", true},
             Case{"not a date", "2020-01-01", true},
         }) {
        TempDir dir;
        write_text(dir.path() / "supplement.json", supplement_doc(c.cached_date, "cached-model"));
        const auto snapshot = load_pricing_snapshot(dir.path(), builtin(c.builtin_date));
        ASSERT_TRUE(snapshot);
        const auto& pricing = (*snapshot)->supplement().pricing;
        EXPECT_EQ(pricing.contains("cached-model"), c.cached_wins)
            << c.builtin_date.value_or("-") << " vs " << c.cached_date.value_or("-");
        EXPECT_EQ(pricing.size(), 1u) << "one document is taken whole, never merged";
    }
}

TEST(SnapshotLoad, UnreadableCachedFilesFallBackToTheBuiltInCopies) {
    testing::LogCapture log;
    TempDir dir;
    write_text(dir.path() / "supplement.json", R"({"updated_at":"2030-01-01"})");
    write_text(dir.path() / "litellm.json", R"({"models":{"a":{"cw":1,"i":1,"o":1}}})");
    write_text(dir.path() / "models_dev.json",
               "{\"models\":{\"m\":{\"cr\":1,\"cw\":1,\"i\":1,\"o\":1,\"x\":\"\xff\"}}}");
    const auto snapshot = load_pricing_snapshot(dir.path(), builtin("2026-07-01"));
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE((*snapshot)->supplement().pricing.contains("builtin-model"));
    EXPECT_EQ((*snapshot)->litellm().models.at("a").cache_read, 0.1);
    EXPECT_EQ((*snapshot)->models_dev().models.size(), 1u);
    EXPECT_TRUE(
        log.contains("[WARN] [pricing] cached litellm.json catalog unreadable, using "
                     "bundled: Pricing feed is invalid JSON."));
    EXPECT_TRUE(
        log.contains("cached pricing supplement unreadable, using bundled: Pricing "
                     "supplement is invalid JSON."));
    EXPECT_FALSE(log.contains("models_dev.json")) << "a file that is not UTF-8 is skipped silently";
}

TEST(SnapshotLoad, CachedCatalogsMergeOverTheBuiltInOnes) {
    TempDir dir;
    write_text(dir.path() / "litellm.json",
               R"({"retrieved_at":null,"models":{"b":{"i":9,"o":9,"cw":9,"cr":9},)"
               R"("c":{"i":3,"o":3,"cw":3,"cr":3}}})");
    const auto snapshot = load_pricing_snapshot(dir.path(), builtin(std::nullopt));
    ASSERT_TRUE(snapshot);
    const auto& litellm = (*snapshot)->litellm();
    EXPECT_EQ(litellm.models.size(), 3u);
    EXPECT_EQ(litellm.models.at("a").input, 1.0) << "built-in model not in the cache stays";
    EXPECT_EQ(litellm.models.at("b").input, 9.0);
    EXPECT_EQ(litellm.retrieved_at, "2026-03-15T00:00:00Z");
}

TEST(SnapshotLoad, BrokenBuiltInCopiesFail) {
    TempDir dir;
    BuiltinDocuments docs = builtin(std::nullopt);
    docs.supplement = "{}";
    auto result = load_pricing_snapshot(dir.path(), docs);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, PricingErrorKind::Supplement);

    docs = builtin(std::nullopt);
    docs.models_dev = R"({"models":{"m":{}}})";
    result = load_pricing_snapshot(dir.path(), docs);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, PricingErrorKind::Codec);
    EXPECT_EQ(pricing_error_text(result.error()), "Pricing feed is invalid JSON.");
    EXPECT_TRUE(pricing_error_source(result.error())->find("missing field `i`") !=
                std::string::npos);
}

TEST(SnapshotLoad, NamedPipesInTheCacheFolderDoNotHangTheLoad) {
    TempDir dir;
    for (const char* name : {"litellm.json", "models_dev.json", "supplement.json"}) {
        ASSERT_EQ(::mkfifo((dir.path() / name).c_str(), 0600), 0) << name;
    }
    ASSERT_EQ(::mkfifo((dir.path() / "state.json").c_str(), 0600), 0);
    const auto snapshot = load_pricing_snapshot(dir.path(), builtin("2026-07-01"));
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE((*snapshot)->supplement().pricing.contains("builtin-model"));
    EXPECT_EQ((*snapshot)->litellm().models.size(), 2u);
    EXPECT_TRUE(read_fetch_state_file(dir.path()).empty());
}

TEST(PricingErrorText, Texts) {
    EXPECT_EQ(pricing_error_text(PricingError::http_status(503)),
              "Pricing endpoint returned HTTP 503.");
    EXPECT_EQ(pricing_error_text(PricingError::request("timeout")), "Pricing request failed.");
    EXPECT_EQ(pricing_error_text(PricingError::json("x")), "Pricing state is invalid JSON.");
    EXPECT_EQ(pricing_error_text(PricingError::codec(FeedError::no_usable_entries())),
              "Pricing feed contained no usable model entries.");
    EXPECT_FALSE(pricing_error_source(PricingError::http_status(500)));
    EXPECT_FALSE(pricing_error_source(PricingError::codec(FeedError::not_an_object())));
    EXPECT_EQ(pricing_error_source(PricingError::request("timeout")), "timeout");
}

}  // namespace
}  // namespace tallyfern::pricing
