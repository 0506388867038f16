// The Claude local-usage collection over a generated corpus shaped like the CLI's project logs:
// long assistant lines with a usage object, and user lines carrying tool results and summaries
// without one.
//
// BM_ClaudeCollect runs whole collections (file walk, cached scan, pricing, totals) over the same
// bytes in about 3,000 and in about 30,000 files per GiB: "cold" with an empty database, "warm"
// again in the same process, and "new_process" warm in a fresh process on the database the cold
// pass left (nothing changed on disk). BM_ClaudeScan does the same for the file walk and the cached
// scan alone, and beside it the floor of a warm scan in a new process (the file walk and the stats,
// then with the reading of the stored rows, undecoded). Figures are CPU time unless named wall,
// each the best of a few rounds. BM_ClaudeJq runs jq (when installed) over the same files,
// extracting the same members, against the cold scan. BM_ClaudeParseText is the reader alone on
// texts in memory, BM_ClaudeDecodeRows the decoder of stored rows alone.
//
// TALLYFERN_LOG_SCAN_MB sets the corpus size (default 1024). TALLYFERN_LOG_SCAN_LARGE_MB adds
// BM_ClaudeSingleLargeFile: one log of that size scanned in a fresh process, reporting its peak
// memory. TALLYFERN_LOG_SCAN_DIGEST names a file that receives the stored rows and the history of
// the first cold pass, to compare two builds' results.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include "../log_scan_tools.hpp"
#include "corpus.hpp"
#include "model/snapshot.hpp"
#include "pricing/builtin_documents.hpp"
#include "pricing/cache_files.hpp"
#include "providers/claude/local_usage.hpp"
#include "providers/claude/usage_log.hpp"
#include "storage/database.hpp"
#include "usage/log_cache_rows.hpp"
#include "usage/usage_events.hpp"
#include "usage/usage_log_scanner.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tallyfern;

constexpr std::string_view kSourceId = "claude";
constexpr const char* kChildVariable = bench::kLogScanChildVariable;

std::uint64_t corpus_mb() {
    return bench::env_mb("TALLYFERN_LOG_SCAN_MB", 1024);
}

bool smoke() {
    return corpus_mb() < 64;
}

using bench::Rng;

void append_text(std::string& out, Rng& rng, std::size_t bytes) {
    static constexpr std::string_view kWords[] = {
        "const ", "return ", "value ", "error ", "\\n",          "path ",   "\\\"x\\\" ", "cache ",
        "the ",   "\\t",     "user ",  "file ",  "caf\xC3\xA9 ", "struct ", "await ",     "if "};
    const std::size_t end = out.size() + bytes;
    while (out.size() < end) {
        out += kWords[rng.next() % std::size(kWords)];
    }
}

// Appends one exchange (a user line with a tool result, an assistant line with usage, now and
// then a summary); returns the number of usage lines written.
std::uint64_t append_exchange(std::string& text, Rng& rng, std::uint64_t tool_min,
                              std::uint64_t tool_max) {
    const std::uint64_t ms = 1767225600000ull + rng.between(0, 30ull * 86400000);
    const std::string at = fmt::format("2026-01-{:02}T10:00:{:02}.{:03}Z", 1 + ms / 86400000 % 28,
                                       ms / 1000 % 60, ms % 1000);
    const std::string session = fmt::format("{:016x}", rng.next());
    text += R"({"parentUuid":"p","isSidechain":false,"userType":"external","cwd":"/w",)"
            R"("sessionId":")" +
            session +
            R"(","version":"2.1.3","type":"user","message":{"role":"user",)"
            R"("content":[{"tool_use_id":"toolu_1","type":"tool_result",)"
            R"("content":")";
    append_text(text, rng, rng.between(tool_min, tool_max));
    text += R"("}]},"uuid":"u","timestamp":")" + at + "\"}\n";
    text += R"({"parentUuid":"u","isSidechain":false,"userType":"external","cwd":"/w",)"
            R"("sessionId":")" +
            session + R"(","version":"2.1.3","message":{"id":"msg_)" +
            fmt::format("{:x}", rng.next()) +
            R"(","type":"message","role":"assistant","model":"claude-opus-4-5",)"
            R"("content":[{"type":"text","text":")";
    append_text(text, rng, rng.between(200, 3000));
    text +=
        fmt::format(R"("}}],"stop_reason":"tool_use","usage":{{"input_tokens":{},)"
                    R"("cache_creation_input_tokens":{},"cache_read_input_tokens":{},)"
                    R"("cache_creation":{{"ephemeral_5m_input_tokens":{},)"
                    R"("ephemeral_1h_input_tokens":0}},"output_tokens":{},)"
                    R"("service_tier":"standard"}}}},"requestId":"req_{:x}","type":"assistant",)"
                    R"("uuid":"a","timestamp":"{}"}})"
                    "\n",
                    rng.between(1, 3000), rng.between(0, 9000), rng.between(0, 150000),
                    rng.between(0, 9000), rng.between(1, 4000), rng.next(), at);
    if (rng.between(0, 9) == 0) {
        text += R"({"type":"summary","summary":"Refactor","leafUuid":"a"})"
                "\n";
    }
    return 1;
}

struct Corpus {
    fs::path root;  // holds projects/
    std::vector<fs::path> files;
    std::uint64_t bytes = 0;
    std::uint64_t usage_lines = 0;
};

// Files of about `file_bytes` each until the corpus holds `total_bytes`, written piece by piece;
// tool results of `tool_min` to `tool_max` bytes.
Corpus generate(const fs::path& root, std::uint64_t total_bytes, std::uint64_t file_bytes,
                std::uint64_t tool_min = 300, std::uint64_t tool_max = 8000) {
    Rng rng(7);
    Corpus corpus;
    corpus.root = root;
    std::uint64_t n = 0;
    std::string text;
    while (corpus.bytes < total_bytes) {
        const fs::path file =
            root / "projects" / fmt::format("p{}", n % 40) / fmt::format("s{}.jsonl", n);
        fs::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary);
        std::uint64_t written = 0;
        while (written < file_bytes) {
            text.clear();
            while (text.size() < (1u << 20) && written + text.size() < file_bytes) {
                corpus.usage_lines += append_exchange(text, rng, tool_min, tool_max);
            }
            out << text;
            written += text.size();
        }
        corpus.bytes += written;
        corpus.files.push_back(file);
        ++n;
    }
    return corpus;
}

bench::TempFolder& temp_folder() {
    static bench::TempFolder folder("tallyfern-claude-scan");
    return folder;
}

const Corpus& corpus(std::uint64_t files_per_gib) {
    static std::map<std::uint64_t, Corpus> corpora;
    auto it = corpora.find(files_per_gib);
    if (it == corpora.end()) {
        const std::uint64_t file_bytes = (1ull << 30) / files_per_gib;
        it = corpora
                 .emplace(files_per_gib,
                          generate(temp_folder().path() / fmt::format("corpus-{}", files_per_gib),
                                   corpus_mb() << 20, file_bytes))
                 .first;
    }
    return it->second;
}

std::shared_ptr<const pricing::PricingSnapshot> prices() {
    static const std::shared_ptr<const pricing::PricingSnapshot> snapshot = [] {
        auto loaded = pricing::load_pricing_snapshot("/nonexistent/tallyfern-bench/pricing",
                                                     pricing::builtin_documents());
        if (!loaded) {
            std::cerr << "cannot load the built-in prices\n";
            std::exit(1);
        }
        return *loaded;
    }();
    return snapshot;
}

// Inside the corpus's 30-day window.
const Timestamp kNow{1769860800, 0};  // 2026-01-31T12:00:00Z

struct Collected {
    bool ok = false;
    std::string error;
    UsageHistory history;
    double cpu = 0;
    double wall = 0;
};

Collected collect(storage::Storage& storage, const fs::path& root) {
    Collected out;
    const providers::claude::ClaudeLocalUsageRequest request{
        std::string(kSourceId), {root}, false, false};
    const auto& pricing = *prices();
    const auto wall_start = std::chrono::steady_clock::now();
    const double cpu_start = bench::cpu_seconds();
    auto history = providers::claude::claude_collect_local_usage(storage, kNow, pricing, request);
    out.cpu = bench::cpu_seconds() - cpu_start;
    out.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    if (!history) {
        out.error = history.error();
        return out;
    }
    out.history = std::move(*history);
    out.ok = true;
    return out;
}

std::string history_text(const UsageHistory& history) {
    ProviderSnapshot snapshot;
    snapshot.provider_id = std::string(kSourceId);
    snapshot.usage = history;
    return write_provider_snapshot(snapshot);
}

// The scan alone (file walk and cached scan, no pricing): the number of records found.
struct Scanned {
    bool ok = false;
    std::uint64_t events = 0;
    double cpu = 0;
    double wall = 0;
};

Scanned scan(storage::Storage& storage, const fs::path& root) {
    Scanned out;
    const auto wall_start = std::chrono::steady_clock::now();
    const double cpu_start = bench::cpu_seconds();
    const auto files = providers::claude::claude_project_log_files({root});
    auto scanned = providers::claude::claude_scan_log_files(storage, kSourceId, files);
    out.cpu = bench::cpu_seconds() - cpu_start;
    out.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    if (!scanned) {
        return out;
    }
    for (const auto& events : *scanned) {
        out.events += events->size();
    }
    out.ok = true;
    return out;
}

// What no warm scan in a new process can skip: listing the files, a stat of each through its
// open folder, and (with `rows`) reading every stored row's text, nothing decoded. The number
// of row bytes read.
Scanned floor_pass(storage::Storage& storage, const fs::path& root, bool rows) {
    Scanned out;
    const auto wall_start = std::chrono::steady_clock::now();
    const double cpu_start = bench::cpu_seconds();
    const auto files = providers::claude::claude_project_log_files({root});
    usage::detail::OpenFolder folder;
    bool found = true;
    for (const auto& file : files) {
        usage::FileFingerprint fp;
        found = usage::detail::stat_log_file(usage::detail::locate_log_file(file, &folder), fp) ==
                    usage::detail::StatOutcome::Found &&
                found;
    }
    std::uint64_t bytes = 0;
    const auto visited = rows ? storage::storage_visit_cached_log_rows(
                                    storage, kSourceId,
                                    [&](std::string_view, std::int64_t, std::int64_t,
                                        std::string_view text) { bytes += text.size(); })
                              : storage::StorageResult<void>{};
    out.cpu = bench::cpu_seconds() - cpu_start;
    out.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    out.events = bytes;
    // A floor read over no rows would measure nothing.
    out.ok = found && visited.has_value() && (!rows || bytes > 0);
    return out;
}

// The child's side: one collection (or, for mode "scan", one scan; for "floor" and "stat", the
// floor pass with and without the rows) over `root` with the database `db`; its CPU and wall
// seconds and a digest of the result on stdout.
int run_child(const std::string& job) {
    const std::size_t first = job.find('\t');
    const std::size_t second = job.find('\t', first + 1);
    const std::string mode = job.substr(0, first);
    const fs::path db = job.substr(first + 1, second - first - 1);
    const fs::path root = job.substr(second + 1);
    auto opened = storage::storage_open_database(db);
    if (!opened) {
        return 2;
    }
    prices();
    if (mode == "scan" || mode == "floor" || mode == "stat") {
        const Scanned s =
            mode == "scan" ? scan(**opened, root) : floor_pass(**opened, root, mode == "floor");
        if (!s.ok) {
            return 3;
        }
        std::cout << fmt::format("{:.9f} {:.9f} {}\n", s.cpu, s.wall, s.events);
        return 0;
    }
    const Collected c = collect(**opened, root);
    if (!c.ok) {
        std::cerr << c.error << "\n";
        return 3;
    }
    std::cout << fmt::format("{:.9f} {:.9f} {}\n", c.cpu, c.wall,
                             std::hash<std::string>{}(history_text(c.history)));
    return 0;
}

struct ChildResult {
    bool ok = false;
    double cpu = 0;   // of the collection, measured inside
    double wall = 0;  // of the collection, measured inside
    std::size_t history_hash = 0;
    double peak_mib = 0;  // of the whole process
};

ChildResult run_in_new_process(const fs::path& db, const fs::path& root,
                               std::string_view mode = "collect") {
    ChildResult r;
    const bench::ChildRun run = bench::run_child_job(
        kChildVariable, std::string(mode) + "\t" + db.string() + "\t" + root.string());
    r.peak_mib = run.peak_mib;
    r.ok = run.ok &&
           std::sscanf(run.output.c_str(), "%lf %lf %zu", &r.cpu, &r.wall, &r.history_hash) == 3;
    return r;
}

void write_digest(storage::Storage& storage, const Corpus& c, const UsageHistory& history) {
    const char* path = std::getenv("TALLYFERN_LOG_SCAN_DIGEST");
    if (path == nullptr) {
        return;
    }
    static bool written = false;
    if (written) {
        return;
    }
    written = true;
    usage::DatabaseLogCacheRows rows(storage);
    std::ofstream out(path, std::ios::binary);
    for (const fs::path& file : c.files) {
        usage::FileFingerprint fp;
        usage::detail::stat_log_file(file, fp);
        auto row = rows.load(kSourceId, fs::canonical(file), fp.size, fp.modified_nanos);
        out << fs::relative(file, c.root).string() << '\t'
            << (row && *row ? **row : std::string("<none>")) << '\n';
    }
    out << history_text(history) << '\n';
}

// Best cold scan CPU seconds per corpus, for the jq comparison.
std::map<std::uint64_t, double>& best_cold_cpu() {
    static std::map<std::uint64_t, double> best;
    return best;
}

void BM_ClaudeCollect(benchmark::State& state) {
    const auto files_per_gib = static_cast<std::uint64_t>(state.range(0));
    const Corpus& c = corpus(files_per_gib);
    const int rounds = smoke() ? 1 : 3;
    double cold_cpu = 1e30, cold_wall = 1e30, warm_cpu = 1e30, fresh_cpu = 1e30, fresh_wall = 1e30;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            const fs::path dir = temp_folder().path() / fmt::format("db-{}", files_per_gib);
            fs::remove_all(dir);
            fs::create_directories(dir);
            const fs::path db = dir / "tallyfern.db";
            UsageHistory cold_history;
            {
                auto opened = storage::storage_open_database(db);
                if (!opened) {
                    state.SkipWithError("cannot open the database");
                    return;
                }
                const Collected cold = collect(**opened, c.root);
                if (!cold.ok || cold.history.daily.empty()) {
                    state.SkipWithError("the cold collection failed or found nothing");
                    return;
                }
                write_digest(**opened, c, cold.history);
                cold_cpu = std::min(cold_cpu, cold.cpu);
                cold_wall = std::min(cold_wall, cold.wall);
                cold_history = cold.history;
                for (int i = 0; i < 2; ++i) {
                    const Collected warm = collect(**opened, c.root);
                    if (!warm.ok || warm.history != cold.history) {
                        state.SkipWithError("the warm collection gave other results");
                        return;
                    }
                    warm_cpu = std::min(warm_cpu, warm.cpu);
                }
            }
            for (int i = 0; i < 2; ++i) {
                const ChildResult fresh = run_in_new_process(db, c.root);
                if (!fresh.ok ||
                    fresh.history_hash != std::hash<std::string>{}(history_text(cold_history))) {
                    state.SkipWithError("the collection in a new process gave other results");
                    return;
                }
                fresh_cpu = std::min(fresh_cpu, fresh.cpu);
                fresh_wall = std::min(fresh_wall, fresh.wall);
            }
        }
    }
    state.counters["files"] = static_cast<double>(c.files.size());
    state.counters["corpus_MB"] = static_cast<double>(c.bytes) / 1e6;
    state.counters["usage_lines"] = static_cast<double>(c.usage_lines);
    state.counters["cold_GBps_core"] = static_cast<double>(c.bytes) / 1e9 / cold_cpu;
    state.counters["cold_cpu_ms"] = cold_cpu * 1e3;
    state.counters["cold_wall_ms"] = cold_wall * 1e3;
    state.counters["cold_wall_over_cpu"] = cold_wall / cold_cpu;
    state.counters["warm_cpu_ms"] = warm_cpu * 1e3;
    state.counters["warm_speedup"] = cold_cpu / warm_cpu;
    state.counters["new_process_cpu_ms"] = fresh_cpu * 1e3;
    state.counters["new_process_wall_ms"] = fresh_wall * 1e3;
    state.counters["new_process_speedup"] = cold_cpu / fresh_cpu;
}
BENCHMARK(BM_ClaudeCollect)
    ->ArgName("files_per_GiB")
    ->Arg(3000)
    ->Arg(30000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The scan alone, without pricing and totals: cold, warm and warm in a new process.
void BM_ClaudeScan(benchmark::State& state) {
    const auto files_per_gib = static_cast<std::uint64_t>(state.range(0));
    const Corpus& c = corpus(files_per_gib);
    const int rounds = smoke() ? 1 : 3;
    double cold_cpu = 1e30, cold_wall = 1e30, warm_cpu = 1e30, fresh_cpu = 1e30;
    double floor_cpu = 1e30, stat_cpu = 1e30;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            const fs::path dir = temp_folder().path() / fmt::format("scan-db-{}", files_per_gib);
            fs::remove_all(dir);
            fs::create_directories(dir);
            const fs::path db = dir / "tallyfern.db";
            {
                auto opened = storage::storage_open_database(db);
                if (!opened) {
                    state.SkipWithError("cannot open the database");
                    return;
                }
                const Scanned cold = scan(**opened, c.root);
                if (!cold.ok || cold.events != c.usage_lines) {
                    state.SkipWithError("the cold scan failed or found another number of records");
                    return;
                }
                cold_cpu = std::min(cold_cpu, cold.cpu);
                cold_wall = std::min(cold_wall, cold.wall);
                for (int i = 0; i < 2; ++i) {
                    const Scanned warm = scan(**opened, c.root);
                    if (!warm.ok || warm.events != cold.events) {
                        state.SkipWithError("the warm scan gave other results");
                        return;
                    }
                    warm_cpu = std::min(warm_cpu, warm.cpu);
                }
            }
            for (int i = 0; i < 2; ++i) {
                const ChildResult fresh = run_in_new_process(db, c.root, "scan");
                if (!fresh.ok || fresh.history_hash != c.usage_lines) {
                    state.SkipWithError("the scan in a new process gave other results");
                    return;
                }
                fresh_cpu = std::min(fresh_cpu, fresh.cpu);
                const ChildResult bound = run_in_new_process(db, c.root, "floor");
                const ChildResult stats = run_in_new_process(db, c.root, "stat");
                if (!bound.ok || !stats.ok) {
                    state.SkipWithError("the floor pass in a new process failed");
                    return;
                }
                floor_cpu = std::min(floor_cpu, bound.cpu);
                stat_cpu = std::min(stat_cpu, stats.cpu);
            }
        }
    }
    best_cold_cpu()[files_per_gib] = cold_cpu;
    state.counters["files"] = static_cast<double>(c.files.size());
    state.counters["cold_GBps_core"] = static_cast<double>(c.bytes) / 1e9 / cold_cpu;
    state.counters["cold_cpu_ms"] = cold_cpu * 1e3;
    state.counters["cold_wall_ms"] = cold_wall * 1e3;
    state.counters["cold_wall_over_cpu"] = cold_wall / cold_cpu;
    state.counters["warm_cpu_ms"] = warm_cpu * 1e3;
    state.counters["warm_speedup"] = cold_cpu / warm_cpu;
    state.counters["new_process_cpu_ms"] = fresh_cpu * 1e3;
    state.counters["new_process_speedup"] = cold_cpu / fresh_cpu;
    // The most a warm scan in a new process could gain over the cold one on this machine: with
    // the stored rows read as they are, and were they free.
    state.counters["new_process_floor_cpu_ms"] = floor_cpu * 1e3;
    state.counters["new_process_speedup_ceiling"] = cold_cpu / floor_cpu;
    state.counters["new_process_stat_cpu_ms"] = stat_cpu * 1e3;
    state.counters["new_process_speedup_ceiling_no_rows"] = cold_cpu / stat_cpu;
}
BENCHMARK(BM_ClaudeScan)
    ->ArgName("files_per_GiB")
    ->Arg(3000)
    ->Arg(30000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// jq picking the same members out of every usage line of the files, against the cold scan.
void BM_ClaudeJq(benchmark::State& state) {
    static constexpr std::string_view kFilter =
        "select(.message.usage != null) | [.timestamp, .requestId, .isSidechain, .costUSD, "
        ".message.id, .message.model, .message.usage.input_tokens, "
        ".message.usage.output_tokens, .message.usage.cache_read_input_tokens, "
        ".message.usage.cache_creation_input_tokens, .message.usage.cache_creation]";
    const auto files_per_gib = static_cast<std::uint64_t>(state.range(0));
    const Corpus& c = corpus(files_per_gib);
    const auto best = best_cold_cpu().find(files_per_gib);
    for (auto _ : state) {
        bench::run_jq_benchmark(state, kFilter, c.files, static_cast<double>(c.bytes),
                                smoke() ? 1 : 2, best != best_cold_cpu().end() ? best->second : 0,
                                "jq_over_cold_scan");
    }
}
BENCHMARK(BM_ClaudeJq)
    ->ArgName("files_per_GiB")
    ->Arg(3000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One large log, scanned cold in a fresh process: its peak memory. A log grows that large
// through long tool results (here 64 KiB to 1 MiB each), so its records stay few.
void BM_ClaudeSingleLargeFile(benchmark::State& state) {
    const std::uint64_t mb = bench::env_mb("TALLYFERN_LOG_SCAN_LARGE_MB", 0);
    const fs::path dir = temp_folder().path() / "large";
    static const Corpus c = generate(dir / "root", mb << 20, mb << 20, 64u << 10, 1u << 20);
    bench::run_large_file_rounds(state, dir, static_cast<double>(c.bytes), "records", c.usage_lines,
                                 [&](const fs::path& db, double& peak) {
                                     const ChildResult r = run_in_new_process(db, c.root);
                                     peak = r.peak_mib;
                                     bench::PassFigures f;
                                     f.ok = r.ok;
                                     f.cpu = r.cpu;
                                     return f;
                                 });
}

// The reader alone on texts in memory (at most 256 MB of the first corpus).
void BM_ClaudeParseText(benchmark::State& state) {
    bench::run_parse_text_benchmark(state, corpus(3000).files, [](const std::string& text) {
        return providers::claude::claude_parse_usage_log(text).size();
    });
}
BENCHMARK(BM_ClaudeParseText)->Unit(benchmark::kMillisecond)->UseRealTime();

// The decoder of stored rows alone: 3,000 rows of 54 records each, encoded in memory as a scan
// stores them and decoded again, as a warm scan in a new process does.
void BM_ClaudeDecodeRows(benchmark::State& state) {
    static const std::vector<std::string> rows = [] {
        Rng rng(11);
        std::vector<std::string> out;
        for (int row = 0; row < 3000; ++row) {
            usage::CachedLogEvents<usage::ClaudeTokenEvent> cached;
            cached.schema_version = usage::kClaudeSchemaVersion;
            for (int i = 0; i < 54; ++i) {
                usage::ClaudeTokenEvent& e = cached.events.emplace_back();
                e.timestamp = Timestamp::from_unix_millis(
                    1767225600000 + static_cast<std::int64_t>(rng.below(30ull * 86400000)));
                e.model = rng.below(4) == 0 ? "claude-sonnet-4-5-20250929" : "claude-opus-4-5";
                e.input = rng.between(1, 3000);
                e.cache_write_5m = rng.between(0, 9000);
                e.cache_read = rng.between(0, 150000);
                e.output = rng.between(1, 4000);
                e.message_id = fmt::format("msg_{:016x}", rng.next());
                e.request_id = fmt::format("req_{:016x}", rng.next());
            }
            out.push_back(usage::serialize_cached_log_events(cached));
        }
        return out;
    }();
    std::uint64_t bytes = 0;
    for (const auto& row : rows) {
        bytes += row.size();
    }
    // Each text is copied first, as the database hands out a row it has just read.
    std::string text;
    std::size_t events = 0;
    for (auto _ : state) {
        events = 0;
        for (const auto& row : rows) {
            text.assign(row);
            const auto decoded =
                usage::deserialize_cached_log_events<usage::ClaudeTokenEvent>(text);
            events += decoded ? decoded->events.size() : 0;
        }
        benchmark::DoNotOptimize(events);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["events"] = static_cast<double>(events);
}
BENCHMARK(BM_ClaudeDecodeRows)->Unit(benchmark::kMillisecond)->UseRealTime();

const bool kLargeRegistered = bench::register_large_file_benchmark(
    kChildVariable, "BM_ClaudeSingleLargeFile", BM_ClaudeSingleLargeFile);

}  // namespace

namespace tallyfern::bench {

int run_log_scan_child(const std::string& job) {
    return run_child(job);
}

}  // namespace tallyfern::bench
