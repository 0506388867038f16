// The 30-day OpenCode history read from a generated OpenCode database: sessions, user and
// assistant messages with their text, tool and step parts, most of them older than 33 days.
//
// TALLYFERN_OPENCODE_MESSAGES sets the number of messages (default 200,000); every message has
// three parts. One in ten messages lies in the last 25 days, the others 40 to 400 days back.
// The database lives in a temporary folder removed at exit; the file is in the page cache.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <type_traits>

#include <fmt/format.h>

#include "platform/local_time_zone.hpp"
#include "pricing/builtin_documents.hpp"
#include "pricing/cache_files.hpp"
#include "providers/opencode/database.hpp"
#include "providers/opencode/records.hpp"
#include "storage/sqlite.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tallyfern;
using storage::sql::Connection;

constexpr std::int64_t kNow = 1'760'000'000;  // seconds
constexpr std::int64_t kDay = 86'400;
constexpr int kMessagesPerSession = 50;

// Priced by the built-in catalogs, then one that no table knows.
constexpr std::string_view kModels[] = {"claude-sonnet-4-5", "gpt-5", "qwen3-coder",
                                        "oc-house-model"};

std::string filler(std::mt19937_64& rng, std::size_t length) {
    static constexpr std::string_view kWords[] = {
        "the ",  "function ", "returns ", "value ", "when ", "config ", "file ", "test ",
        "pass ", "build ",    "error ",   "\\n",    "path ", "src/",    "fix ",  "{ } "};
    std::string out;
    while (out.size() < length) {
        out += kWords[rng() % std::size(kWords)];
    }
    return out;
}

void must(const storage::sql::Result<void>& done, std::string_view what) {
    if (!done) {
        std::cerr << what << ": " << done.error().message << "\n";
        std::exit(1);
    }
}

struct Fixture {
    fs::path dir;
    fs::path database;
    std::uint64_t messages = 200'000;
    std::uint64_t parts = 0;
    std::uint64_t recent_rows = 0;
    std::uint64_t recent_tokens = 0;
    std::shared_ptr<const pricing::PricingSnapshot> catalog;
    std::unique_ptr<platform::LocalTimeZone> zone =
        platform::fixed_offset_time_zone(std::chrono::seconds(0));

    Fixture() {
        if (const char* env = std::getenv("TALLYFERN_OPENCODE_MESSAGES")) {
            messages = std::max<std::uint64_t>(10, std::strtoull(env, nullptr, 10));
        }
        std::string pattern = (fs::temp_directory_path() / "tallyfern-opencode-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::cerr << "cannot create a temporary folder\n";
            std::exit(1);
        }
        dir = pattern;
        database = dir / "opencode.db";
        auto snapshot =
            pricing::load_pricing_snapshot(dir / "no-cache", pricing::builtin_documents());
        if (!snapshot) {
            std::cerr << "cannot load the built-in prices\n";
            std::exit(1);
        }
        catalog = *snapshot;
        generate();
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    void generate() {
        auto connection = Connection::open(database.string(), {});
        if (!connection) {
            std::cerr << "cannot create the database: " << connection.error().message << "\n";
            std::exit(1);
        }
        must(connection->execute_batch(
                 "PRAGMA journal_mode = WAL;"
                 "CREATE TABLE session (id TEXT PRIMARY KEY, project_id TEXT NOT NULL, "
                 "title TEXT NOT NULL, time_created INTEGER NOT NULL, time_updated INTEGER NOT "
                 "NULL);"
                 "CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT NOT NULL, "
                 "time_created INTEGER NOT NULL, time_updated INTEGER NOT NULL, data TEXT NOT "
                 "NULL);"
                 "CREATE INDEX message_session_idx ON message (session_id);"
                 "CREATE TABLE part (id TEXT PRIMARY KEY, message_id TEXT NOT NULL, session_id "
                 "TEXT NOT NULL, time_created INTEGER NOT NULL, time_updated INTEGER NOT NULL, "
                 "data TEXT NOT NULL);"
                 "CREATE INDEX part_message_idx ON part (message_id);"
                 "CREATE INDEX part_session_idx ON part (session_id);"
                 "BEGIN;"),
             "schema");
        auto session = connection->prepare("INSERT INTO session VALUES (?1, 'p', ?2, ?3, ?3)");
        auto message = connection->prepare("INSERT INTO message VALUES (?1, ?2, ?3, ?3, ?4)");
        auto part = connection->prepare("INSERT INTO part VALUES (?1, ?2, ?3, ?4, ?4, ?5)");
        if (!session || !message || !part) {
            std::cerr << "cannot prepare the inserts\n";
            std::exit(1);
        }
        auto insert = [](storage::sql::Statement& statement, auto&&... values) {
            int index = 0;
            auto bind = [&](const auto& value) {
                ++index;
                if constexpr (std::is_integral_v<std::decay_t<decltype(value)>>) {
                    must(statement.bind_int64(index, value), "bind");
                } else {
                    must(statement.bind_text(index, value), "bind");
                }
            };
            (bind(values), ...);
            must(statement.run(), "insert");
            must(statement.reset(), "reset");
        };

        std::mt19937_64 rng(20251009);
        std::string session_id;
        std::int64_t time_ms = 0;
        for (std::uint64_t i = 0; i < messages; ++i) {
            if (i % kMessagesPerSession == 0) {
                // A session starts 40 to 400 days back, or (one in ten) 1 to 25 days back.
                const bool recent = (i / kMessagesPerSession) % 10 == 9;
                const std::int64_t back =
                    recent ? kDay + static_cast<std::int64_t>(rng() % 24) * kDay
                           : 40 * kDay + static_cast<std::int64_t>(rng() % 360) * kDay;
                time_ms = (kNow - back) * 1000;
                session_id = fmt::format("ses_{:016x}", rng());
                insert(*session, session_id, filler(rng, 40), time_ms);
            }
            time_ms += 1000 + static_cast<std::int64_t>(rng() % 20'000);
            const std::string message_id = fmt::format("msg_{:016x}{:08x}", rng(), i);
            const bool recent = time_ms >= (kNow - 33 * kDay) * 1000;
            std::string data;
            std::string part_data[3];
            if (i % 4 == 0) {
                data = fmt::format(
                    R"({{"role":"user","time":{{"created":{}}},"agent":"build","model":{{"providerID":"opencode","modelID":"{}"}}}})",
                    time_ms, kModels[rng() % std::size(kModels)]);
                part_data[0] = fmt::format(R"({{"type":"text","text":"{}"}})", filler(rng, 300));
                part_data[1] =
                    R"({"type":"file","mime":"text/plain","filename":"main.cpp","url":"file:///w/src/main.cpp"})";
                part_data[2] = fmt::format(R"({{"type":"text","synthetic":true,"text":"{}"}})",
                                           filler(rng, 200));
            } else {
                // One assistant message in five is from another provider and not counted.
                const bool other = rng() % 5 == 0;
                const std::string_view model = kModels[rng() % std::size(kModels)];
                const std::uint64_t input = 2000 + rng() % 30'000;
                const std::uint64_t output = 100 + rng() % 3000;
                const std::uint64_t reasoning = rng() % 800;
                const std::uint64_t cache_read = rng() % 60'000;
                const std::uint64_t cache_write = rng() % 4000;
                const std::uint64_t total = input + output + reasoning + cache_read + cache_write;
                // Two in three state their cost; the others are priced from the catalog.
                const std::string cost =
                    rng() % 3 != 0 ? fmt::format(R"("cost":{:.6f},)", total * 2e-6) : "";
                const std::string tokens = fmt::format(
                    R"("tokens":{{"input":{},"output":{},"reasoning":{},"cache":{{"read":{},"write":{}}}}})",
                    input, output, reasoning, cache_read, cache_write);
                data = fmt::format(
                    R"({{"role":"assistant","time":{{"created":{},"completed":{}}},"parentID":"msg_parent","modelID":"{}","providerID":"{}","mode":"build","path":{{"cwd":"/w","root":"/w"}},{}{},"finish":"tool-calls"}})",
                    time_ms, time_ms + 4000, model, other ? "anthropic" : "opencode", cost, tokens);
                part_data[0] =
                    R"({"type":"step-start","snapshot":"4b825dc642cb6eb9a060e54bf8d69288fbee4904"})";
                part_data[1] =
                    rng() % 2 == 0
                        ? fmt::format(R"({{"type":"text","text":"{}"}})", filler(rng, 500))
                        : fmt::format(
                              R"({{"type":"tool","tool":"read","callID":"c","state":{{"status":"completed","input":{{"filePath":"/w/src/a.cpp"}},"output":"{}"}}}})",
                              filler(rng, 700));
                part_data[2] = fmt::format(R"({{"type":"step-finish",{}{}}})", cost, tokens);
                // Tokens count only in a row with a cost, stated or from the catalog.
                const providers::opencode::OpenCodeTokens counts{total, input, output + reasoning,
                                                                 cache_read, cache_write};
                if (recent && !other &&
                    (!cost.empty() || providers::opencode::price_opencode_usage(
                                          *catalog, "opencode", model, counts))) {
                    ++recent_rows;
                    recent_tokens += total;
                }
            }
            insert(*message, message_id, session_id, time_ms, data);
            for (int p = 0; p < 3; ++p) {
                insert(*part, fmt::format("prt_{:016x}", rng()), message_id, session_id,
                       time_ms + p, part_data[p]);
                ++parts;
            }
        }
        must(connection->execute_batch("COMMIT; PRAGMA wal_checkpoint(TRUNCATE);"), "commit");
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_OpenCodeDatabaseRead(benchmark::State& state) {
    Fixture& f = fixture();
    const std::vector<fs::path> candidates{f.database};
    std::uint64_t tokens = 0;
    for (auto _ : state) {
        auto local = providers::opencode::read_opencode_database_usage(
            candidates, Timestamp::from_unix_seconds(kNow), *f.catalog, *f.zone);
        if (!local || !*local) {
            state.SkipWithError("the database was not read");
            return;
        }
        const auto& window = (*local)->history.last_30_days;
        tokens = window ? window->tokens : 0;
        benchmark::DoNotOptimize(tokens);
    }
    state.counters["messages"] = static_cast<double>(f.messages);
    state.counters["parts"] = static_cast<double>(f.parts);
    state.counters["recent_rows"] = static_cast<double>(f.recent_rows);
    state.counters["db_MB"] = static_cast<double>(fs::file_size(f.database)) / 1e6;
    if (tokens != f.recent_tokens) {
        state.SkipWithError("the read found another number of tokens than the database holds");
    }
}
BENCHMARK(BM_OpenCodeDatabaseRead)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
