// The Codex session-log reader and the cached scanner over a generated corpus of Codex-shaped
// session logs: mostly message, reasoning and tool lines, a token count every few turns.
//
// BM_CodexScan: a pass over every file with an empty cache ("cold": every file read, parsed,
// encoded and stored, the files in the page cache), again in the same process ("warm"), and again
// in a fresh process on the database the cold pass left ("new_process", nothing changed on disk).
// Figures are CPU time unless named wall, each the best of a few rounds. BM_CodexJq runs jq (when
// installed) over the same files, picking out the same members, against the cold pass.
// BM_CodexParseText is the reader alone on texts in memory.
//
// TALLYFERN_LOG_SCAN_MB sets the corpus size (default 64). TALLYFERN_LOG_SCAN_LARGE_MB adds
// BM_CodexSingleLargeFile: one session log of that size scanned cold in a fresh process, reporting
// its peak memory (long tool outputs, or with TALLYFERN_LOG_SCAN_LARGE_DENSE the corpus's shape).
// The corpus and the database live in a temporary folder removed at exit.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "log_scan/corpus.hpp"
#include "log_scan_tools.hpp"
#include "providers/codex/local_usage.hpp"
#include "providers/codex/session_log.hpp"
#include "storage/database.hpp"
#include "usage/log_cache_rows.hpp"
#include "usage/usage_log_scanner.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tallyfern;

constexpr const char* kChildVariable = "TALLYFERN_CODEX_SCAN_CHILD";

std::uint64_t corpus_mb() {
    return bench::env_mb("TALLYFERN_LOG_SCAN_MB", 64);
}

bool smoke() {
    return corpus_mb() < 32;
}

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
std::uint64_t write_session(const fs::path& path, std::uint64_t bytes, std::mt19937_64& rng,
                            std::size_t output_min = 200, std::size_t output_max = 1700) {
    std::ofstream out(path, std::ios::binary);
    std::uint64_t written = 0;
    std::string text;
    text +=
        R"({"timestamp":"2026-03-01T09:00:00.000Z","type":"session_meta","payload":{"id":"s","cwd":"/w","originator":"codex_cli","cli_version":"0.1"}})"
        "\n";
    std::uint64_t events = 0;
    std::uint64_t total = 0;
    int second = 0;
    while (written + text.size() < bytes) {
        if (text.size() > (1u << 20)) {
            out << text;
            written += text.size();
            text.clear();
        }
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
                filler(rng, output_min + rng() % (output_max - output_min)) + "\"}}\n";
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
    out << text;
    return events;
}

struct Corpus {
    fs::path root;
    std::vector<fs::path> files;
    std::uint64_t bytes = 0;
    std::uint64_t events = 0;
};

// Session files of 0.5 to 2 MiB (or one of `single_bytes`) below root/sessions; tool outputs of
// `output_min` to `output_max` bytes.
Corpus generate(const fs::path& root, std::uint64_t total_bytes, std::uint64_t single_bytes = 0,
                std::size_t output_min = 200, std::size_t output_max = 1700) {
    Corpus c;
    c.root = root;
    fs::create_directories(root / "sessions");
    std::mt19937_64 rng(20260301);
    for (int i = 0; c.bytes < total_bytes; ++i) {
        const fs::path file = root / "sessions" / fmt::format("rollout-{:05}.jsonl", i);
        const std::uint64_t size =
            single_bytes != 0 ? single_bytes : 512 * 1024 + rng() % (1536 * 1024);
        c.events += write_session(file, size, rng, output_min, output_max);
        c.bytes += fs::file_size(file);
    }
    c.files = providers::codex::codex_session_log_files({root});
    return c;
}

bench::TempFolder& temp_folder() {
    static bench::TempFolder folder("tallyfern-codex-scan");
    return folder;
}

const Corpus& corpus() {
    static const Corpus c = generate(temp_folder().path() / "corpus", corpus_mb() << 20);
    return c;
}

// One pass over the files as the Codex history reads them.
bench::PassFigures scan(storage::Storage& storage, const std::vector<fs::path>& files) {
    bench::PassFigures out;
    const auto wall_start = std::chrono::steady_clock::now();
    const double cpu_start = bench::cpu_seconds();
    usage::DatabaseLogCacheRows rows(storage);
    usage::LogScanPass pass(rows);
    std::uint64_t tokens = 0;
    for (const auto& file : files) {
        auto scanned = pass.scan<usage::codex::TokenEvent>(
            usage::kCodexSourceId, file, usage::kCodexSchemaVersion,
            providers::codex::codex_session_log_step());
        if (!scanned || !*scanned) {
            return out;
        }
        out.events += (*scanned)->size();
        for (const auto& event : **scanned) {
            tokens += event.total;
        }
    }
    if (!pass.finish(usage::kCodexSourceId, files)) {
        return out;
    }
    out.cpu = bench::cpu_seconds() - cpu_start;
    out.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    out.tokens = tokens;
    out.ok = true;
    return out;
}

// The child's side: one pass over the session logs below `root` with the database `db`.
int run_child(const std::string& job) {
    return bench::run_pass_child(job, [](storage::Storage& storage, const fs::path& root) {
        return scan(storage, providers::codex::codex_session_log_files({root}));
    });
}

double best_cold_cpu = 0;

void BM_CodexScan(benchmark::State& state) {
    const Corpus& c = corpus();
    for (auto _ : state) {
        best_cold_cpu = bench::run_scan_rounds(
            state, temp_folder().path() / "db", smoke() ? 1 : 5, c.events,
            static_cast<double>(c.bytes),
            [&](storage::Storage& storage) { return scan(storage, c.files); },
            [&](const fs::path& db) {
                double peak = 0;
                return bench::pass_in_new_process(kChildVariable, db, c.root, peak);
            });
    }
    state.counters["files"] = static_cast<double>(c.files.size());
    state.counters["corpus_MB"] = static_cast<double>(c.bytes) / 1e6;
}
BENCHMARK(BM_CodexScan)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// jq picking the members the reader uses out of the same files.
void BM_CodexJq(benchmark::State& state) {
    static constexpr std::string_view kFilter =
        "select(.type == \"turn_context\" or .type == \"session_meta\" or (.type == \"event_msg\" "
        "and (.payload.type == \"token_count\" or .payload.type == \"task_started\" or "
        ".payload.type == \"thread_settings_applied\"))) | [.timestamp, .type, .payload.type, "
        ".payload.model, .payload.forked_from_id, .payload.started_at, "
        ".payload.thread_settings.service_tier, .payload.info.total_token_usage, "
        ".payload.info.last_token_usage]";
    const Corpus& c = corpus();
    for (auto _ : state) {
        bench::run_jq_benchmark(state, kFilter, c.files, static_cast<double>(c.bytes),
                                smoke() ? 1 : 3, best_cold_cpu);
    }
}
BENCHMARK(BM_CodexJq)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reader alone, on texts in memory (at most 256 MB of the corpus).
void BM_CodexParseText(benchmark::State& state) {
    bench::run_parse_text_benchmark(state, corpus().files, [](const std::string& text) {
        return providers::codex::codex_parse_session_log(text).size();
    });
}
BENCHMARK(BM_CodexParseText)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

// One large session log, scanned cold in a fresh process: its peak memory. A log grows that large
// through long tool outputs (here 64 KiB to 1 MiB each), so its token counts stay few; with
// TALLYFERN_LOG_SCAN_LARGE_DENSE set it has the corpus's shape instead, and memory grows with
// the events kept.
void BM_CodexSingleLargeFile(benchmark::State& state) {
    const std::uint64_t mb = bench::env_mb("TALLYFERN_LOG_SCAN_LARGE_MB", 0);
    const fs::path dir = temp_folder().path() / "large";
    const bool dense = std::getenv("TALLYFERN_LOG_SCAN_LARGE_DENSE") != nullptr;
    static const Corpus c = dense ? generate(dir / "root", mb << 20, mb << 20)
                                  : generate(dir / "root", mb << 20, mb << 20, 64u << 10, 1u << 20);
    bench::run_large_file_benchmark(state, kChildVariable, dir, c.root,
                                    static_cast<double>(c.bytes), c.events);
}

const bool kLargeRegistered = bench::register_large_file_benchmark(
    kChildVariable, "BM_CodexSingleLargeFile", BM_CodexSingleLargeFile);

}  // namespace

int main(int argc, char** argv) {
    return tallyfern::bench::log_scan_main(argc, argv, kChildVariable, run_child);
}
