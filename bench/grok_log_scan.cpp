// The Grok unified-log reader and the cached scanner over one generated unified.jsonl: mostly tool,
// shell and network records, now and then a model record and an inference record.
//
// BM_GrokScan: the log read through the cache as the history reads it, with an empty cache
// ("cold": the log read, parsed, encoded and stored, the file in the page cache), again in the
// same process ("warm"), and again in a fresh process on the database the cold one left
// ("new_process", the log unchanged). Figures are CPU time unless named wall, each the best of
// a few rounds. BM_GrokJq runs jq (when installed) over the same log, picking out the same
// members, against the cold read. BM_GrokParseText is the reader alone on the text in memory.
//
// TALLYFERN_LOG_SCAN_MB sets the log size (default 256). TALLYFERN_LOG_SCAN_LARGE_MB adds
// BM_GrokSingleLargeFile: a log of that size read cold in a fresh process, reporting its peak
// memory (long tool outputs, or with TALLYFERN_LOG_SCAN_LARGE_DENSE the benchmark log's shape).
// The log and the database live in a temporary folder removed at exit.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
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
constexpr const char* kChildVariable = "TALLYFERN_GROK_SCAN_CHILD";

bool smoke() {
    return bench::env_mb("TALLYFERN_LOG_SCAN_MB", 256) < 32;
}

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

// One generated log below `root`: root/logs/unified.jsonl.
class Log {
  public:
    // Tool outputs of `output_min` to `output_max` bytes.
    Log(const fs::path& root, std::uint64_t bytes, std::size_t output_min = 100,
        std::size_t output_max = 800)
        : root_(root), output_min_(output_min), output_max_(output_max) {
        fs::create_directories(root / "logs");
        std::ofstream out(path(), std::ios::binary);
        generate(bytes, out);
    }
    fs::path path() const { return root_ / "logs" / "unified.jsonl"; }
    std::uint64_t bytes() const { return bytes_; }
    std::uint64_t inferences() const { return inferences_; }

  private:
    // Records over the last 40 days from a handful of processes; about one line in 65 is an
    // inference record and one in 600 a model record.
    void generate(std::uint64_t bytes, std::ostream& out) {
        std::string text;
        std::uint64_t written = 0;
        static constexpr std::string_view kModels[] = {"grok-4", "grok-code-fast-1", "grok-3"};
        std::mt19937_64 rng(20260528);
        std::int64_t at = kNow - 40 * 86400;
        const std::int64_t step = std::max<std::int64_t>(1, (40 * 86400) / (bytes / 400 + 1));
        while (written + text.size() < bytes) {
            if (text.size() > (1u << 20)) {
                out << text;
                written += text.size();
                text.clear();
            }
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
                ++inferences_;
            } else if (pick < 300) {
                // One tool output in twenty mentions a model: such lines are parsed too.
                text += head + R"(tool.call.finished","ctx":{"tool":"read_file","output":")" +
                        filler(rng, output_min_ + rng() % (output_max_ - output_min_)) +
                        (rng() % 20 == 0 ? "model" : "") + "\"}}\n";
            } else {
                text += head + R"(http.request","ctx":{"url":"https://example.invalid/v1/x",)" +
                        R"("status":200,"elapsed_ms":)" + std::to_string(rng() % 900) + "}}\n";
            }
        }
        out << text;
        bytes_ = written + text.size();
    }

    fs::path root_;
    std::size_t output_min_;
    std::size_t output_max_;
    std::uint64_t bytes_ = 0;
    std::uint64_t inferences_ = 0;
};

bench::TempFolder& temp_folder() {
    static bench::TempFolder folder("tallyfern-grok-scan");
    return folder;
}

const Log& corpus() {
    static const Log log(temp_folder().path() / "corpus",
                         bench::env_mb("TALLYFERN_LOG_SCAN_MB", 256) << 20);
    return log;
}

// One read of the log through the cache, as the provider's history reads it.
bench::PassFigures collect(storage::Storage& storage, const fs::path& log) {
    bench::PassFigures out;
    const auto wall_start = std::chrono::steady_clock::now();
    const double cpu_start = bench::cpu_seconds();
    usage::DatabaseLogCacheRows rows(storage);
    auto scanned = providers::grok::grok_scan_usage_log(rows, log);
    if (!scanned || !*scanned) {
        return out;
    }
    out.cpu = bench::cpu_seconds() - cpu_start;
    out.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    out.events = (*scanned)->size();
    for (const auto& event : **scanned) {
        out.tokens += event.prompt + event.completion + event.reasoning;
    }
    out.ok = true;
    return out;
}

int run_child(const std::string& job) {
    return bench::run_pass_child(job, collect);
}

double best_cold_cpu = 0;

void BM_GrokScan(benchmark::State& state) {
    const Log& log = corpus();
    for (auto _ : state) {
        best_cold_cpu = bench::run_scan_rounds(
            state, temp_folder().path() / "db", smoke() ? 1 : 5, log.inferences(),
            static_cast<double>(log.bytes()),
            [&](storage::Storage& storage) { return collect(storage, log.path()); },
            [&](const fs::path& db) {
                double peak = 0;
                return bench::pass_in_new_process(kChildVariable, db, log.path(), peak);
            });
    }
    state.counters["log_MB"] = static_cast<double>(log.bytes()) / 1e6;
}
BENCHMARK(BM_GrokScan)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// jq picking the members the reader uses out of the same log.
void BM_GrokJq(benchmark::State& state) {
    static constexpr std::string_view kFilter =
        "select(.msg == \"shell.turn.inference_done\" or .msg == \"model changed\" or .msg == "
        "\"subagent model resolved\" or .msg == \"backend_search: model switch\" or .msg == "
        "\"model catalog: notifying clients\") | [.ts, .pid, .msg, .ctx.model, .ctx.model_id, "
        ".ctx.current_model_id, .ctx.prompt_tokens, .ctx.cached_prompt_tokens, "
        ".ctx.completion_tokens, .ctx.reasoning_tokens]";
    const Log& log = corpus();
    for (auto _ : state) {
        bench::run_jq_benchmark(state, kFilter, {log.path()}, static_cast<double>(log.bytes()),
                                smoke() ? 1 : 3, best_cold_cpu);
    }
}
BENCHMARK(BM_GrokJq)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reader alone, on the text in memory.
void BM_GrokParseText(benchmark::State& state) {
    const Log& log = corpus();
    std::ifstream in(log.path(), std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::size_t events = 0;
    for (auto _ : state) {
        events = providers::grok::grok_parse_log_line(text).size();
        benchmark::DoNotOptimize(events);
    }
    if (events != log.inferences()) {
        state.SkipWithError("the reader found another number of events than the log holds");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["inferences"] = static_cast<double>(events);
}
BENCHMARK(BM_GrokParseText)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

// One large log, read cold in a fresh process: its peak memory. Here the log grows through long
// tool outputs (64 KiB to 1 MiB each); with TALLYFERN_LOG_SCAN_LARGE_DENSE set it has the
// benchmark log's shape instead, and memory grows with the events kept.
void BM_GrokSingleLargeFile(benchmark::State& state) {
    const std::uint64_t mb = bench::env_mb("TALLYFERN_LOG_SCAN_LARGE_MB", 0);
    const fs::path dir = temp_folder().path() / "large";
    const bool dense = std::getenv("TALLYFERN_LOG_SCAN_LARGE_DENSE") != nullptr;
    static const Log log =
        dense ? Log(dir / "root", mb << 20) : Log(dir / "root", mb << 20, 64u << 10, 1u << 20);
    bench::run_large_file_benchmark(state, kChildVariable, dir, log.path(),
                                    static_cast<double>(log.bytes()), log.inferences());
}

const bool kLargeRegistered = bench::register_large_file_benchmark(
    kChildVariable, "BM_GrokSingleLargeFile", BM_GrokSingleLargeFile);

}  // namespace

int main(int argc, char** argv) {
    return tallyfern::bench::log_scan_main(argc, argv, kChildVariable, run_child);
}
