// The cached usage-log scanner over generated corpora of Pi session logs.
//
// Two cases of the same size: about 3,000 files, and ten times as many smaller ones.
// TALLYFERN_LOG_SCAN_MB sets the size of each corpus (default 1024; the file counts scale with
// it). The corpora and the databases are written to a temporary folder that is removed at exit.
//
// "Cold" is a pass over every file with a new, empty database (every file read, parsed, encoded
// and stored); the files sit in the page cache, as they do for a tool that has just written
// them. "Warm" is the next pass in the same process with nothing changed on disk. Figures:
// cold_GBps_core (bytes per CPU second of the cold pass), cold_wall_ms, warm_ms and
// warm_speedup (cold wall time over warm wall time), each the best of a few rounds.
// BM_StatEveryFile is the floor of a warm pass: the metadata query of every file alone.

#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>

#include <fmt/format.h>
#include <memory>
#include <string>

#include "log_scan/corpus.hpp"
#include "log_scan_tools.hpp"
#include "storage/database.hpp"
#include "usage/pi_usage.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tallyfern;

std::uint64_t corpus_mb() {
    std::uint64_t mb = 1024;
    if (const char* env = std::getenv("TALLYFERN_LOG_SCAN_MB")) {
        mb = std::max<std::uint64_t>(1, std::strtoull(env, nullptr, 10));
    }
    return mb;
}

bool smoke() {
    return corpus_mb() < 64;
}

bench::TempFolder& temp_folder() {
    static bench::TempFolder folder("tallyfern-log-scan");
    return folder;
}

// One corpus per file count, generated on first use.
const bench::Corpus& corpus(std::uint64_t files_per_gib) {
    static std::map<std::uint64_t, bench::Corpus> corpora;
    auto it = corpora.find(files_per_gib);
    if (it == corpora.end()) {
        bench::CorpusOptions options;
        options.total_bytes = corpus_mb() << 20;
        options.files = std::max<std::uint64_t>(4, files_per_gib * corpus_mb() / 1024);
        it = corpora
                 .emplace(
                     files_per_gib,
                     bench::generate_pi_corpus(
                         temp_folder().path() / fmt::format("corpus-{}", files_per_gib), options))
                 .first;
    }
    return it->second;
}

struct PassResult {
    bool ok = false;
    std::uint64_t events = 0;
    std::uint64_t tokens = 0;
    double wall = 0;
    double cpu = 0;
};

// One collector pass: every file through the cache, the parsed rows written together, then the
// prune of rows no longer listed.
PassResult scan_pass(storage::Storage& storage, const bench::Corpus& c) {
    PassResult r;
    const auto wall_start = std::chrono::steady_clock::now();
    const double cpu_start = bench::cpu_seconds();
    usage::DatabaseLogCacheRows rows(storage);
    auto scanned = usage::scan_pi_session_files(rows, c.files);
    if (!scanned || scanned->size() != c.files.size()) {
        return r;
    }
    for (const auto& events : *scanned) {
        for (const auto& event : *events) {
            r.tokens += event.reported_total_tokens;
        }
        r.events += events->size();
    }
    r.cpu = bench::cpu_seconds() - cpu_start;
    r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    r.ok = true;
    return r;
}

void BM_LogScan(benchmark::State& state) {
    const bench::Corpus& c = corpus(static_cast<std::uint64_t>(state.range(0)));
    const int rounds = smoke() ? 1 : 3;
    const int warm_passes = smoke() ? 2 : 5;
    double best_cold_wall = 1e30, best_cold_cpu = 1e30, best_warm = 1e30;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            const fs::path db = temp_folder().path() / fmt::format("db-{}", round);
            fs::remove_all(db);
            auto opened = storage::storage_open_database(db / "tallyfern.db");
            if (!opened) {
                state.SkipWithError("cannot open the database");
                return;
            }
            const PassResult cold = scan_pass(**opened, c);
            if (!cold.ok || cold.events != c.events) {
                state.SkipWithError("the cold pass failed or found another number of events");
                return;
            }
            best_cold_wall = std::min(best_cold_wall, cold.wall);
            best_cold_cpu = std::min(best_cold_cpu, cold.cpu);
            for (int i = 0; i < warm_passes; ++i) {
                const PassResult warm = scan_pass(**opened, c);
                if (!warm.ok || warm.events != cold.events || warm.tokens != cold.tokens) {
                    state.SkipWithError("the warm pass gave other results than the cold one");
                    return;
                }
                best_warm = std::min(best_warm, warm.wall);
            }
        }
    }
    state.counters["files"] = static_cast<double>(c.files.size());
    state.counters["corpus_MB"] = static_cast<double>(c.bytes) / 1e6;
    state.counters["largest_MB"] = static_cast<double>(c.largest_file) / 1e6;
    state.counters["usage_line_pct"] =
        100.0 * static_cast<double>(c.usage_lines) / static_cast<double>(c.lines);
    state.counters["events"] = static_cast<double>(c.events);
    state.counters["cold_GBps_core"] = static_cast<double>(c.bytes) / 1e9 / best_cold_cpu;
    state.counters["cold_wall_ms"] = best_cold_wall * 1e3;
    state.counters["warm_ms"] = best_warm * 1e3;
    state.counters["warm_speedup"] = best_cold_wall / best_warm;
}
BENCHMARK(BM_LogScan)
    ->ArgName("files_per_GiB")
    ->Arg(3000)
    ->Arg(30000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The floor of a warm pass: one metadata query per file and nothing else.
void BM_StatEveryFile(benchmark::State& state) {
    const bench::Corpus& c = corpus(static_cast<std::uint64_t>(state.range(0)));
    std::int64_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (const auto& file : c.files) {
            struct stat st {};
            if (::stat(file.c_str(), &st) == 0) {
                bytes += st.st_size;
            }
        }
        benchmark::DoNotOptimize(bytes);
    }
    if (bytes != static_cast<std::int64_t>(c.bytes)) {
        state.SkipWithError("the files changed");
    }
    state.counters["files"] = static_cast<double>(c.files.size());
}
BENCHMARK(BM_StatEveryFile)
    ->ArgName("files_per_GiB")
    ->Arg(3000)
    ->Arg(30000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The parse step alone, on texts already in memory (at most 256 MB of the first corpus).
void BM_ParsePiText(benchmark::State& state) {
    bench::run_parse_text_benchmark(state, corpus(3000).files, [](const std::string& text) {
        return usage::collect_pi_usage_events(text).size();
    });
}
BENCHMARK(BM_ParsePiText)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return tallyfern::bench::log_scan_main(argc, argv, tallyfern::bench::kLogScanChildVariable,
                                           tallyfern::bench::run_log_scan_child);
}
