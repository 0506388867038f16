#include "corpus.hpp"

#include <fmt/format.h>

#include <array>
#include <fstream>
#include <string>
#include <string_view>

namespace tallyfern::bench {

namespace {

class Rng {
  public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::uint64_t below(std::uint64_t n) { return next() % n; }
    std::uint64_t between(std::uint64_t lo, std::uint64_t hi) { return lo + below(hi - lo + 1); }

  private:
    std::uint64_t state_;
};

constexpr std::array<std::string_view, 40> kWords{
    "const",  "return", "function", "value",  "error",   "result", "index",   "string",
    "buffer", "file",   "path",     "config", "update",  "test",   "expect",  "async",
    "await",  "import", "export",   "class",  "struct",  "void",   "if",      "else",
    "for",    "while",  "the",      "a",      "of",      "to",     "and",     "in",
    "is",     "that",   "this",     "with",   "request", "user",   "context", "cache"};

// Text of roughly `bytes` bytes with the escapes real logs carry: line breaks, tabs, quotes,
// backslashes and some characters beyond ASCII.
void append_text(std::string& out, Rng& rng, std::size_t bytes) {
    const std::size_t end = out.size() + bytes;
    while (out.size() < end) {
        const auto r = rng.below(100);
        if (r < 8) {
            out += "\\n";
        } else if (r < 10) {
            out += "\\t";
        } else if (r < 12) {
            out += "\\\"";
        } else if (r < 13) {
            out += "\\\\";
        } else if (r < 14) {
            out += "\xC3\xA9";  // é
        } else {
            out += kWords[rng.below(kWords.size())];
            out.push_back(' ');
        }
    }
}

std::string timestamp_text(std::uint64_t unix_ms) {
    // 2025-01 plus offsets: enough that dates spread over a month.
    const std::uint64_t s = unix_ms / 1000;
    const std::uint64_t day = s / 86400;
    const std::uint64_t tod = s % 86400;
    return fmt::format("2025-01-{:02}T{:02}:{:02}:{:02}.{:03}Z", 1 + day % 28, tod / 3600,
                       tod / 60 % 60, tod % 60, unix_ms % 1000);
}

std::string hex_id(Rng& rng) {
    return fmt::format("{:08x}", rng.next() & 0xFFFFFFFFu);
}

struct Turn {
    std::uint64_t ms;
    std::string parent;
};

void user_line(std::string& out, Rng& rng, Turn& t) {
    const std::string id = hex_id(rng);
    out += R"({"type":"message","id":")" + id + R"(","parentId":")" + t.parent +
           R"(","timestamp":")" + timestamp_text(t.ms) +
           R"(","message":{"role":"user","content":[{"type":"text","text":")";
    append_text(out, rng, rng.between(80, 2500));
    out += R"("}],"timestamp":)" + std::to_string(t.ms) + "}}\n";
    t.parent = id;
}

void assistant_line(std::string& out, Rng& rng, Turn& t, std::uint64_t& usage_lines) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kModels{{
        {"anthropic", "claude-sonnet-4-5"},
        {"anthropic", "claude-opus-4-1"},
        {"openai-codex", "gpt-5-codex"},
        {"github-copilot", "gpt-4.1"},
    }};
    const auto& [provider, model] = kModels[rng.below(kModels.size())];
    const std::string id = hex_id(rng);
    out += R"({"type":"message","id":")" + id + R"(","parentId":")" + t.parent +
           R"(","timestamp":")" + timestamp_text(t.ms) +
           R"(","message":{"role":"assistant","content":[{"type":"thinking","thinking":")";
    append_text(out, rng, rng.between(0, 1200));
    out += R"("},{"type":"text","text":")";
    append_text(out, rng, rng.between(40, 800));
    out += R"("},{"type":"toolCall","id":"toolu_)" + hex_id(rng) +
           R"(","name":"edit","arguments":{"path":"src/module/file.ts","oldText":")";
    append_text(out, rng, rng.between(20, 600));
    out += R"(","newText":")";
    append_text(out, rng, rng.between(20, 900));
    const auto input = rng.between(1, 3000);
    const auto output = rng.between(10, 4000);
    const auto cache_read = rng.between(0, 150000);
    const auto cache_write = rng.between(0, 20000);
    out += fmt::format(
        R"("}}}}],"api":"messages","provider":"{}","model":"{}","usage":{{"input":{},)"
        R"("output":{},"cacheRead":{},"cacheWrite":{},"totalTokens":{},"cost":{{"input":0.001,)"
        R"("output":0.002,"cacheRead":0.0003,"cacheWrite":0.0004,"total":{}}}}},)"
        R"("stopReason":"toolUse","timestamp":{}}}}})"
        "\n",
        provider, model, input, output, cache_read, cache_write,
        input + output + cache_read + cache_write, rng.below(3) == 0 ? 0.0 : 0.0123, t.ms);
    ++usage_lines;
    t.parent = id;
}

void tool_result_line(std::string& out, Rng& rng, Turn& t) {
    const std::string id = hex_id(rng);
    // Tool output: mostly a few KB, sometimes a whole file.
    const std::size_t size =
        rng.below(10) == 0 ? rng.between(20000, 60000) : rng.between(300, 6000);
    out += R"({"type":"message","id":")" + id + R"(","parentId":")" + t.parent +
           R"(","timestamp":")" + timestamp_text(t.ms) +
           R"(","message":{"role":"toolResult","toolCallId":"toolu_)" + hex_id(rng) +
           R"(","toolName":"read","content":[{"type":"text","text":")";
    append_text(out, rng, size);
    out += R"("}],"isError":false,"timestamp":)" + std::to_string(t.ms) + "}}\n";
    t.parent = id;
}

}  // namespace

Corpus generate_pi_corpus(const std::filesystem::path& root, const CorpusOptions& options) {
    Corpus corpus;
    corpus.root = root;
    Rng rng(options.seed);
    const std::uint64_t files = std::max<std::uint64_t>(
        1, options.total_bytes / std::max<std::uint64_t>(1, options.bytes_per_file));
    std::string text;
    for (std::uint64_t f = 0; f < files; ++f) {
        const auto dir = root / fmt::format("--work-project-{}--", f % 40);
        std::filesystem::create_directories(dir);
        const auto path =
            dir / fmt::format("2025-01-{:02}T10-00-00-000Z_{:06}.jsonl", 1 + f % 28, f);
        text.clear();
        Turn t{1735725600000ull + f * 3600000ull, hex_id(rng)};
        text += R"({"type":"session","version":3,"id":")" + t.parent + R"(","timestamp":")" +
                timestamp_text(t.ms) + R"(","cwd":"/home/user/work/project"})" + "\n";
        text += R"({"type":"model_change","id":")" + hex_id(rng) +
                R"(","provider":"anthropic","modelId":"claude-sonnet-4-5"})" + "\n";
        const std::uint64_t target = options.bytes_per_file;
        while (text.size() < target) {
            t.ms += rng.between(500, 60000);
            if (rng.below(4) == 0) {
                user_line(text, rng, t);
            }
            assistant_line(text, rng, t, corpus.usage_lines);
            tool_result_line(text, rng, t);
        }
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        corpus.files.push_back(path);
        corpus.bytes += text.size();
    }
    return corpus;
}

}  // namespace tallyfern::bench
