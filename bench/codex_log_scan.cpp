// Throughput of the Codex session-log parser and of the cached scanner over a generated corpus
// of Codex-shaped session logs: mostly message, reasoning and tool lines, a token count every
// few turns.
//
// TALLYFERN_LOG_SCAN_MB sets the corpus size (default 64). The corpus and the database live in a
// temporary folder removed at exit. "Cold" empties the cache first (every file read, parsed,
// encoded and stored, files in the page cache); "warm" re-scans unchanged files.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "providers/codex/session_log.hpp"
#include "storage/database.hpp"
#include "usage/log_cache_rows.hpp"
#include "usage/usage_log_scanner.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tallyfern;

std::string filler(std::mt19937_64& rng, std::size_t length) {
    static constexpr std::string_view kWords[] = {
        "the ",      "function ", "returns ", "value ", "when ",  "config ",
        "file ",     "test ",     "passes ",  "build ", "error ", "\\n",
        "\\\"x\\\"", "path ",     "src/",     "main ",  "fix ",   "{ } "};
    std::string out;
    while (out.size() < length) {
        out += kWords[rng() % std::size(kWords)];
    }
    return out;
}

// One session file of about `bytes`; the number of token counts that make events.
std::uint64_t write_session(const fs::path& path, std::size_t bytes, std::mt19937_64& rng) {
    std::string text;
    text +=
        R"({"timestamp":"2026-03-01T09:00:00.000Z","type":"session_meta","payload":{"id":"s","cwd":"/w","originator":"codex_cli","cli_version":"0.1"}})"
        "\n";
    std::uint64_t events = 0;
    std::uint64_t total = 0;
    int second = 0;
    while (text.size() < bytes) {
        const std::string stamp = "2026-03-01T" + std::to_string(10 + (second / 3600) % 10) + ":" +
                                  std::to_string(10 + (second / 60) % 50) + ":" +
                                  std::to_string(10 + second % 50) + ".123Z";
        ++second;
        text +=
            R"({"timestamp":")" + stamp +
            R"(","type":"turn_context","payload":{"cwd":"/w","approval_policy":"on-request","model":"gpt-5.4","effort":"medium"}})"
            "\n";
        const int turns = 3 + static_cast<int>(rng() % 4);
        for (int t = 0; t < turns; ++t) {
            text +=
                R"({"timestamp":")" + stamp +
                R"(","type":"response_item","payload":{"type":"message","role":"assistant","content":[{"type":"output_text","text":")" +
                filler(rng, 300 + rng() % 900) + "\"}]}}\n";
            text +=
                R"({"timestamp":")" + stamp +
                R"(","type":"response_item","payload":{"type":"reasoning","summary":[{"type":"summary_text","text":")" +
                filler(rng, 200 + rng() % 600) + "\"}],\"encrypted_content\":\"" +
                filler(rng, 400) + "\"}}\n";
            text +=
                R"({"timestamp":")" + stamp +
                R"(","type":"response_item","payload":{"type":"function_call_output","call_id":"c","output":")" +
                filler(rng, 200 + rng() % 1500) + "\"}}\n";
        }
        const std::uint64_t in = 1000 + rng() % 5000;
        total += in;
        text +=
            R"({"timestamp":")" + stamp +
            R"(","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":)" +
            std::to_string(total) +
            R"(,"cached_input_tokens":0,"output_tokens":0,"reasoning_output_tokens":0,"total_tokens":)" +
            std::to_string(total) + R"(},"last_token_usage":{"input_tokens":)" +
            std::to_string(in) +
            R"(,"cached_input_tokens":500,"output_tokens":200,"reasoning_output_tokens":64,"total_tokens":)" +
            std::to_string(in + 264) +
            R"(},"model_context_window":272000},"rate_limits":{"primary":{"used_percent":12.0}}}})"
            "\n";
        ++events;
    }
    std::ofstream(path, std::ios::binary) << text;
    return events;
}

struct Fixture {
    fs::path dir;
    std::vector<fs::path> files;
    std::uint64_t bytes = 0;
    std::uint64_t events = 0;
    storage::StorageHandle storage;
    std::unique_ptr<usage::DatabaseLogCacheRows> rows;

    Fixture() {
        std::uint64_t mb = 64;
        if (const char* env = std::getenv("TALLYFERN_LOG_SCAN_MB")) {
            mb = std::max<std::uint64_t>(1, std::strtoull(env, nullptr, 10));
        }
        std::string pattern = (fs::temp_directory_path() / "tallyfern-codex-scan-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::cerr << "cannot create a temporary folder\n";
            std::exit(1);
        }
        dir = pattern;
        fs::create_directories(dir / "sessions");
        std::mt19937_64 rng(20260301);
        const std::uint64_t target = mb << 20;
        for (int i = 0; bytes < target; ++i) {
            const fs::path file = dir / "sessions" / ("rollout-" + std::to_string(i) + ".jsonl");
            events += write_session(file, 512 * 1024 + rng() % (1536 * 1024), rng);
            bytes += fs::file_size(file);
            files.push_back(file);
        }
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

    // One pass over every file, as the Codex history reads them; the number of events found.
    std::uint64_t scan_all(benchmark::State& state) {
        std::uint64_t found = 0;
        usage::LogScanPass pass(*rows);
        for (const auto& file : files) {
            auto scanned = pass.scan<usage::codex::TokenEvent>(
                usage::kCodexSourceId, file, usage::kCodexSchemaVersion,
                providers::codex::codex_parse_session_log);
            if (!scanned || !*scanned) {
                state.SkipWithError("scan failed");
                return found;
            }
            found += (*scanned)->size();
        }
        if (!pass.finish(usage::kCodexSourceId, files)) {
            state.SkipWithError("the pass did not finish");
        }
        return found;
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void report(benchmark::State& state, const Fixture& f, std::uint64_t bytes, std::uint64_t events,
            std::uint64_t expected) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["files"] = static_cast<double>(f.files.size());
    state.counters["corpus_MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["events"] = static_cast<double>(events);
    if (events != expected) {
        state.SkipWithError("the scan found another number of events than the corpus holds");
    }
}

void BM_CodexColdScan(benchmark::State& state) {
    Fixture& f = fixture();
    std::uint64_t events = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!f.rows->prune(usage::kCodexSourceId, {})) {
            state.SkipWithError("cannot empty the cache");
            break;
        }
        state.ResumeTiming();
        events = f.scan_all(state);
    }
    report(state, f, f.bytes, events, f.events);
}
BENCHMARK(BM_CodexColdScan)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_CodexWarmScan(benchmark::State& state) {
    Fixture& f = fixture();
    f.scan_all(state);
    std::uint64_t events = 0;
    for (auto _ : state) {
        events = f.scan_all(state);
    }
    report(state, f, f.bytes, events, f.events);
}
BENCHMARK(BM_CodexWarmScan)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// codex_parse_session_log alone, on texts in memory (at most 256 MB of the corpus).
void BM_CodexParseText(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<std::string> texts;
    std::uint64_t bytes = 0;
    std::uint64_t expected = 0;
    for (const auto& file : f.files) {
        if (bytes > (256ull << 20)) {
            break;
        }
        std::ifstream in(file, std::ios::binary);
        texts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        bytes += texts.back().size();
        expected += providers::codex::codex_parse_session_log(texts.back()).size();
    }
    std::uint64_t events = 0;
    for (auto _ : state) {
        events = 0;
        for (const auto& text : texts) {
            events += providers::codex::codex_parse_session_log(text).size();
        }
        benchmark::DoNotOptimize(events);
    }
    report(state, f, bytes, events, expected);
}
BENCHMARK(BM_CodexParseText)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
