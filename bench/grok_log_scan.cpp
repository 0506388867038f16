// Throughput of the Grok unified-log parser and of the provider's local history over one
// generated unified.jsonl: mostly tool, shell and network records, now and then a model record
// and an inference record.
//
// TALLYFERN_LOG_SCAN_MB sets the log size (default 256). The log and the database live in a
// temporary folder removed at exit. "Cold" empties the cache first (the file read, parsed,
// encoded and stored, the file in the page cache); "cached" asks again with the file unchanged.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <string>

#include "model/timestamp.hpp"
#include "platform/local_time_zone.hpp"
#include "providers/grok/usage_log.hpp"
#include "storage/database.hpp"
#include "usage/log_cache_rows.hpp"
#include "usage/usage_log_scanner.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tallyfern;

constexpr std::int64_t kNow = 1'780'000'000;  // 2026-05-28T20:26:40Z

std::string filler(std::mt19937_64& rng, std::size_t length) {
    static constexpr std::string_view kWords[] = {
        "the ",   "function ", "returns ", "value ", "when ", "config ", "file ", "test ",
        "build ", "error ",    "\\n",      "path ",  "src/",  "main ",   "fix ",  "{ } "};
    std::string out;
    while (out.size() < length) {
        out += kWords[rng() % std::size(kWords)];
    }
    return out;
}

std::string stamp(std::int64_t seconds) {
    return format_rfc3339_millis(Timestamp::from_unix_seconds(seconds));
}

struct Fixture {
    fs::path dir;
    fs::path log;
    std::string text;
    std::uint64_t inferences = 0;
    storage::StorageHandle storage;
    std::unique_ptr<platform::LocalTimeZone> zone =
        platform::fixed_offset_time_zone(std::chrono::seconds(0));

    Fixture() {
        std::uint64_t mb = 256;
        if (const char* env = std::getenv("TALLYFERN_LOG_SCAN_MB")) {
            mb = std::max<std::uint64_t>(1, std::strtoull(env, nullptr, 10));
        }
        std::string pattern = (fs::temp_directory_path() / "tallyfern-grok-scan-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::cerr << "cannot create a temporary folder\n";
            std::exit(1);
        }
        dir = pattern;
        fs::create_directories(dir / "logs");
        log = dir / "logs" / "unified.jsonl";
        generate(mb << 20);
        std::ofstream(log, std::ios::binary) << text;
        auto opened = storage::storage_open_database(dir / "tallyfern.db");
        if (!opened) {
            std::cerr << "cannot open the database: " << opened.error().debug_form() << "\n";
            std::exit(1);
        }
        storage = *opened;
    }
    ~Fixture() {
        storage.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Records over the last 40 days from a handful of processes; about one line in 65 is an
    // inference record and one in 600 a model record.
    void generate(std::uint64_t bytes) {
        static constexpr std::string_view kModels[] = {"grok-4", "grok-code-fast-1", "grok-3"};
        std::mt19937_64 rng(20260528);
        std::int64_t at = kNow - 40 * 86400;
        const std::int64_t step = std::max<std::int64_t>(1, (40 * 86400) / (bytes / 400 + 1));
        while (text.size() < bytes) {
            at += step;
            const int pid = 1000 + static_cast<int>(rng() % 6);
            const std::string head = R"({"ts":")" + stamp(at) + R"(","pid":)" +
                                     std::to_string(pid) + R"(,"level":"info","msg":")";
            const std::uint64_t pick = rng() % 600;
            if (pick == 0) {
                text += head + R"(model changed","ctx":{"model":")" +
                        std::string(kModels[rng() % std::size(kModels)]) + "\"}}\n";
            } else if (pick < 10) {
                text += head + R"(shell.turn.inference_done","ctx":{"prompt_tokens":)" +
                        std::to_string(2000 + rng() % 60000) + R"(,"cached_prompt_tokens":)" +
                        std::to_string(rng() % 40000) + R"(,"completion_tokens":)" +
                        std::to_string(rng() % 3000) + R"(,"reasoning_tokens":)" +
                        std::to_string(rng() % 2000) + "}}\n";
                ++inferences;
            } else if (pick < 300) {
                // One tool output in twenty mentions a model: such lines are parsed too.
                text += head + R"(tool.call.finished","ctx":{"tool":"read_file","output":")" +
                        filler(rng, 100 + rng() % 700) + (rng() % 20 == 0 ? "model" : "") +
                        "\"}}\n";
            } else {
                text += head + R"(http.request","ctx":{"url":"https://example.invalid/v1/x",)" +
                        R"("status":200,"elapsed_ms":)" + std::to_string(rng() % 900) + "}}\n";
            }
        }
    }

    bool history(benchmark::State& state) {
        auto got = providers::grok::grok_local_usage_history(
            log, *storage, Timestamp::from_unix_seconds(kNow), nullptr, *zone);
        if (!got) {
            state.SkipWithError("the history failed");
            return false;
        }
        benchmark::DoNotOptimize(got->daily.size());
        return true;
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void report(benchmark::State& state, const Fixture& f) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
    state.counters["log_MB"] = static_cast<double>(f.text.size()) / 1e6;
    state.counters["inferences"] = static_cast<double>(f.inferences);
}

// grok_parse_log_line alone, on the text in memory.
void BM_GrokParseText(benchmark::State& state) {
    Fixture& f = fixture();
    std::size_t events = 0;
    for (auto _ : state) {
        events = providers::grok::grok_parse_log_line(f.text).size();
        benchmark::DoNotOptimize(events);
    }
    if (events != f.inferences) {
        state.SkipWithError("the parser found another number of events than the log holds");
    }
    report(state, f);
}
BENCHMARK(BM_GrokParseText)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The provider's history with an empty cache: read, parse, store, count the 30 days.
void BM_GrokColdHistory(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        // Through the rows, so that the events kept in memory go too.
        if (!usage::DatabaseLogCacheRows(*f.storage).prune(usage::kGrokSourceId, {})) {
            state.SkipWithError("cannot empty the cache");
            break;
        }
        state.ResumeTiming();
        if (!f.history(state)) {
            break;
        }
    }
    report(state, f);
}
BENCHMARK(BM_GrokColdHistory)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The same call again with the log unchanged: the events come from the cache.
void BM_GrokCachedHistory(benchmark::State& state) {
    Fixture& f = fixture();
    f.history(state);
    for (auto _ : state) {
        if (!f.history(state)) {
            break;
        }
    }
    state.counters["log_MB"] = static_cast<double>(f.text.size()) / 1e6;
    state.counters["inferences"] = static_cast<double>(f.inferences);
}
BENCHMARK(BM_GrokCachedHistory)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
