// Throughput of the Claude project-log reader over a generated corpus shaped like the CLI's
// logs: long assistant lines with a usage object, and user lines carrying tool results (some
// with a usage object of their own) and summaries without one. "Cold" scans with an empty
// cache, "Warm" re-scans unchanged files, "Parse" runs the reader alone on texts in memory.
// TALLYFERN_LOG_SCAN_MB sets the corpus size (default 64).

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "providers/claude/usage_log.hpp"
#include "storage/database.hpp"
#include "usage/usage_log_scanner.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tallyfern;

constexpr std::string_view kSourceId = "claude";

class Rng {
  public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::uint64_t between(std::uint64_t lo, std::uint64_t hi) {
        return lo + next() % (hi - lo + 1);
    }

  private:
    std::uint64_t state_;
};

void append_text(std::string& out, Rng& rng, std::size_t bytes) {
    static constexpr std::string_view kWords[] = {
        "const ", "return ", "value ", "error ", "\\n",          "path ",   "\\\"x\\\" ", "cache ",
        "the ",   "\\t",     "user ",  "file ",  "caf\xC3\xA9 ", "struct ", "await ",     "if "};
    const std::size_t end = out.size() + bytes;
    while (out.size() < end) {
        out += kWords[rng.next() % std::size(kWords)];
    }
}

struct Corpus {
    std::vector<fs::path> files;
    std::uint64_t bytes = 0;
    std::uint64_t usage_lines = 0;
};

Corpus generate(const fs::path& root, std::uint64_t total_bytes) {
    Rng rng(7);
    Corpus corpus;
    fs::create_directories(root);
    std::uint64_t n = 0;
    while (corpus.bytes < total_bytes) {
        std::string text;
        while (text.size() < (350u << 10)) {
            const std::uint64_t ms = 1767225600000ull + rng.between(0, 30ull * 86400000);
            const std::string at = fmt::format("2026-01-{:02}T10:00:{:02}.{:03}Z",
                                               1 + ms / 86400000 % 28, ms / 1000 % 60, ms % 1000);
            const std::string session = fmt::format("{:016x}", rng.next());
            // User line with a tool result.
            text += R"({"parentUuid":"p","isSidechain":false,"userType":"external","cwd":"/w",)"
                    R"("sessionId":")" +
                    session +
                    R"(","version":"2.1.3","type":"user","message":{"role":"user",)"
                    R"("content":[{"tool_use_id":"toolu_1","type":"tool_result",)"
                    R"("content":")";
            append_text(text, rng, rng.between(300, 8000));
            text += R"("}]},"uuid":"u","timestamp":")" + at + "\"}\n";
            // Assistant line with usage.
            text += R"({"parentUuid":"u","isSidechain":false,"userType":"external","cwd":"/w",)"
                    R"("sessionId":")" +
                    session + R"(","version":"2.1.3","message":{"id":"msg_)" +
                    fmt::format("{:x}", rng.next()) +
                    R"(","type":"message","role":"assistant","model":"claude-opus-4-5",)"
                    R"("content":[{"type":"text","text":")";
            append_text(text, rng, rng.between(200, 3000));
            text += fmt::format(
                R"("}}],"stop_reason":"tool_use","usage":{{"input_tokens":{},)"
                R"("cache_creation_input_tokens":{},"cache_read_input_tokens":{},)"
                R"("cache_creation":{{"ephemeral_5m_input_tokens":{},)"
                R"("ephemeral_1h_input_tokens":0}},"output_tokens":{},)"
                R"("service_tier":"standard"}}}},"requestId":"req_{:x}","type":"assistant",)"
                R"("uuid":"a","timestamp":"{}"}})"
                "\n",
                rng.between(1, 3000), rng.between(0, 9000), rng.between(0, 150000),
                rng.between(0, 9000), rng.between(1, 4000), rng.next(), at);
            ++corpus.usage_lines;
            if (rng.between(0, 9) == 0) {
                text += R"({"type":"summary","summary":"Refactor","leafUuid":"a"})"
                        "\n";
            }
        }
        const fs::path file = root / fmt::format("p{}", n % 40) / fmt::format("s{}.jsonl", n);
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
        corpus.bytes += text.size();
        corpus.files.push_back(file);
        ++n;
    }
    return corpus;
}

struct Fixture {
    fs::path dir;
    Corpus corpus;
    storage::StorageHandle storage;
    std::unique_ptr<usage::DatabaseLogCacheRows> rows;

    Fixture() {
        std::uint64_t mb = 64;
        if (const char* env = std::getenv("TALLYFERN_LOG_SCAN_MB")) {
            mb = std::max<std::uint64_t>(1, std::strtoull(env, nullptr, 10));
        }
        std::string pattern = (fs::temp_directory_path() / "tallyfern-claude-scan-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::cerr << "cannot create a temporary folder\n";
            std::exit(1);
        }
        dir = pattern;
        corpus = generate(dir / "projects", mb << 20);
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

    std::uint64_t scan_all(benchmark::State& state) {
        std::uint64_t events = 0;
        for (const auto& file : corpus.files) {
            auto scanned = usage::scan_usage_logs_claude(*rows, kSourceId, file,
                                                         providers::claude::claude_parse_usage_log);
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
    state.counters["events"] = static_cast<double>(events);
    if (events != f.corpus.usage_lines) {
        state.SkipWithError("the scan found another number of events than the corpus holds");
    }
}

void BM_ClaudeColdScan(benchmark::State& state) {
    Fixture& f = fixture();
    std::uint64_t events = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!f.rows->prune(kSourceId, {})) {
            state.SkipWithError("cannot empty the cache");
            break;
        }
        state.ResumeTiming();
        events = f.scan_all(state);
    }
    report(state, f, events);
}
BENCHMARK(BM_ClaudeColdScan)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_ClaudeWarmScan(benchmark::State& state) {
    Fixture& f = fixture();
    f.scan_all(state);
    std::uint64_t events = 0;
    for (auto _ : state) {
        events = f.scan_all(state);
    }
    report(state, f, events);
}
BENCHMARK(BM_ClaudeWarmScan)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_ClaudeParseText(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<std::string> texts;
    std::uint64_t bytes = 0;
    for (const auto& file : f.corpus.files) {
        std::ifstream in(file, std::ios::binary);
        texts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        bytes += texts.back().size();
    }
    std::uint64_t events = 0;
    for (auto _ : state) {
        events = 0;
        for (const auto& text : texts) {
            events += providers::claude::claude_parse_usage_log(text).size();
        }
        benchmark::DoNotOptimize(events);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["events"] = static_cast<double>(events);
}
BENCHMARK(BM_ClaudeParseText)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
