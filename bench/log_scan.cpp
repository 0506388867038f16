// Throughput of the cached usage-log scanner over a generated corpus of Pi session logs.
//
// TALLYFERN_LOG_SCAN_MB sets the corpus size (default 64; 1024 for the full run). The corpus and
// the database are written to a temporary folder that is removed at exit. "Cold" means an empty
// cache (every file read, parsed, encoded and stored); the files themselves sit in the page
// cache, as they do for a tool that has just written them. "Warm" is a re-scan where every file
// is unchanged: one stat, one indexed lookup and one decode per file.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "log_scan/corpus.hpp"
#include "storage/database.hpp"
#include "usage/pi_usage.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tallyfern;

struct Fixture {
    fs::path dir;
    bench::Corpus corpus;
    storage::StorageHandle storage;
    std::unique_ptr<usage::DatabaseLogCacheRows> rows;

    Fixture() {
        std::uint64_t mb = 64;
        if (const char* env = std::getenv("TALLYFERN_LOG_SCAN_MB")) {
            mb = std::max<std::uint64_t>(1, std::strtoull(env, nullptr, 10));
        }
        std::string pattern = (fs::temp_directory_path() / "tallyfern-log-scan-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::cerr << "cannot create a temporary folder\n";
            std::exit(1);
        }
        dir = pattern;
        bench::CorpusOptions options;
        options.total_bytes = mb << 20;
        corpus = bench::generate_pi_corpus(dir / "sessions", options);
        auto opened = storage::storage_open_database(dir / "tallyfern.db");
        if (!opened) {
            std::cerr << "cannot open the database: " << opened.error().debug_form() << "\n";
            std::exit(1);
        }
        storage = *opened;
        rows = std::make_unique<usage::DatabaseLogCacheRows>(*storage);
    }
    ~Fixture() {
        rows.reset();
        storage.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Scans every file once; the number of events found.
    std::uint64_t scan_all(benchmark::State& state) {
        std::uint64_t events = 0;
        for (const auto& file : corpus.files) {
            auto scanned = usage::scan_usage_logs_pi(*rows, file);
            if (!scanned || !*scanned) {
                state.SkipWithError("scan failed");
                return events;
            }
            events += (*scanned)->size();
        }
        return events;
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void report(benchmark::State& state, Fixture& f, std::uint64_t events) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.corpus.bytes));
    state.counters["files"] = static_cast<double>(f.corpus.files.size());
    state.counters["corpus_MB"] = static_cast<double>(f.corpus.bytes) / 1e6;
    state.counters["events"] = static_cast<double>(events);
    if (events != f.corpus.usage_lines) {
        state.SkipWithError("the scan found another number of events than the corpus holds");
    }
}

void BM_ColdScan(benchmark::State& state) {
    Fixture& f = fixture();
    std::uint64_t events = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!f.rows->prune(usage::kPiSourceId, {})) {
            state.SkipWithError("cannot empty the cache");
            break;
        }
        state.ResumeTiming();
        events = f.scan_all(state);
    }
    report(state, f, events);
}
BENCHMARK(BM_ColdScan)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_WarmScan(benchmark::State& state) {
    Fixture& f = fixture();
    f.scan_all(state);  // fills the cache
    std::uint64_t events = 0;
    for (auto _ : state) {
        events = f.scan_all(state);
    }
    report(state, f, events);
}
BENCHMARK(BM_WarmScan)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The parse step alone, on texts already in memory (at most 256 MB of the corpus).
void BM_ParsePiText(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<std::string> texts;
    std::uint64_t bytes = 0;
    for (const auto& file : f.corpus.files) {
        if (bytes > (256ull << 20)) {
            break;
        }
        std::ifstream in(file, std::ios::binary);
        texts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        bytes += texts.back().size();
    }
    std::uint64_t events = 0;
    for (auto _ : state) {
        events = 0;
        for (const auto& text : texts) {
            events += usage::collect_pi_usage_events(text).size();
        }
        benchmark::DoNotOptimize(events);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["events"] = static_cast<double>(events);
}
BENCHMARK(BM_ParsePiText)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
