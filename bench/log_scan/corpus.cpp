#include "corpus.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <string>
#include <string_view>

namespace tallyfern::bench {

namespace {

constexpr std::array<std::string_view, 48> kWords{
    "const",  "return", "function", "value",  "error",   "result", "index",   "string",
    "buffer", "file",   "path",     "config", "update",  "test",   "expect",  "async",
    "await",  "import", "export",   "class",  "struct",  "void",   "if",      "else",
    "for",    "while",  "the",      "a",      "of",      "to",     "and",     "in",
    "is",     "that",   "this",     "with",   "request", "user",   "context", "cache",
    "{",      "}",      "(x)",      "=>",     "0",       "42",     "null",    "src/lib.ts"};

// A pool of JSON string content with the escapes real logs carry (line breaks, tabs, quotes,
// backslashes, a little text beyond ASCII), cut only at token ends so that any slice is a valid
// string body.
class TextPool {
  public:
    explicit TextPool(Rng& rng) {
        while (text_.size() < (4u << 20)) {
            const auto r = rng.below(200);
            if (r < 14) {
                text_ += "\\n";
            } else if (r < 17) {
                text_ += "\\t";
            } else if (r < 21) {
                text_ += "\\\"";
            } else if (r < 22) {
                text_ += "\\\\";
            } else if (r < 23) {
                text_ += "\xC3\xA9";  // é
            } else if (r < 24) {
                text_ += "\\u00e9";
            } else {
                text_ += kWords[rng.below(kWords.size())];
                text_.push_back(' ');
            }
            ends_.push_back(text_.size());
        }
    }

    // About `bytes` bytes of text.
    void append(std::string& out, Rng& rng, std::size_t bytes) const {
        while (bytes > 0) {
            const std::size_t take = std::min<std::size_t>(bytes, text_.size() / 2);
            const std::size_t from = ends_[rng.below(ends_.size() / 2)];
            const auto to = std::lower_bound(ends_.begin(), ends_.end(), from + take);
            out.append(text_, from, *to - from);
            bytes -= take;
        }
    }

  private:
    std::string text_;
    std::vector<std::size_t> ends_;
};

std::string timestamp_text(std::uint64_t unix_ms) {
    const std::uint64_t s = unix_ms / 1000;
    const std::uint64_t day = s / 86400;
    const std::uint64_t tod = s % 86400;
    return fmt::format("2025-01-{:02}T{:02}:{:02}:{:02}.{:03}Z", 1 + day % 28, tod / 3600,
                       tod / 60 % 60, tod % 60, unix_ms % 1000);
}

std::string hex_id(Rng& rng) {
    return fmt::format("{:08x}", rng.next() & 0xFFFFFFFFu);
}

struct Session {
    std::string text;
    std::uint64_t ms = 0;
    std::string parent;
    std::uint64_t lines = 0;
    std::uint64_t usage_lines = 0;
    std::uint64_t events = 0;
};

void user_line(Session& s, Rng& rng, const TextPool& pool) {
    const std::string id = hex_id(rng);
    s.text += R"({"type":"message","id":")" + id + R"(","parentId":")" + s.parent +
              R"(","timestamp":")" + timestamp_text(s.ms) +
              R"(","message":{"role":"user","content":[{"type":"text","text":")";
    pool.append(s.text, rng, rng.between(40, 1500));
    s.text += R"("}],"timestamp":)" + std::to_string(s.ms) + "}}\n";
    s.parent = id;
    ++s.lines;
}

void assistant_line(Session& s, Rng& rng, const TextPool& pool) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kModels{{
        {"anthropic", "claude-sonnet-4-5"},
        {"anthropic", "claude-opus-4-1"},
        {"openai-codex", "gpt-5-codex"},
        {"github-copilot", "gpt-4.1"},
        {"openrouter", "qwen3-coder"},
    }};
    const auto& [provider, model] = kModels[rng.below(kModels.size())];
    const std::string id = hex_id(rng);
    s.text += R"({"type":"message","id":")" + id + R"(","parentId":")" + s.parent +
              R"(","timestamp":")" + timestamp_text(s.ms) +
              R"(","message":{"role":"assistant","content":[)";
    if (rng.below(2) == 0) {
        s.text += R"({"type":"thinking","thinking":")";
        pool.append(s.text, rng, rng.between(0, 1500));
        s.text += R"(","thinkingSignature":"sig_)" + hex_id(rng) + R"("},)";
    }
    s.text += R"({"type":"text","text":")";
    pool.append(s.text, rng, rng.between(20, 600));
    s.text += R"("})";
    if (rng.below(4) != 0) {
        s.text += R"(,{"type":"toolCall","id":"toolu_)" + hex_id(rng) +
                  R"(","name":"edit","arguments":{"path":"src/module/file.ts","oldText":")";
        pool.append(s.text, rng, rng.between(10, 500));
        s.text += R"(","newText":")";
        pool.append(s.text, rng, rng.between(10, 800));
        s.text += R"("}})";
    }
    const auto input = rng.between(1, 3000);
    const auto output = rng.between(10, 4000);
    const auto cache_read = rng.between(0, 150000);
    const auto cache_write = rng.between(0, 20000);
    s.text += fmt::format(
        R"(],"api":"messages","provider":"{}","model":"{}","usage":{{"input":{},)"
        R"("output":{},"cacheRead":{},"cacheWrite":{},"totalTokens":{},"cost":{{"input":0.001,)"
        R"("output":0.002,"cacheRead":0.0003,"cacheWrite":0.0004,"total":{}}}}},)"
        R"("stopReason":"toolUse","timestamp":{}}}}})"
        "\n",
        provider, model, input, output, cache_read, cache_write,
        input + output + cache_read + cache_write, rng.below(3) == 0 ? 0.0 : 0.0123, s.ms);
    s.parent = id;
    ++s.lines;
    ++s.usage_lines;
    s.events += provider != "openrouter" ? 1 : 0;
}

void tool_result_line(Session& s, Rng& rng, const TextPool& pool, std::size_t room) {
    const std::string id = hex_id(rng);
    // Tool output: mostly small, sometimes a whole file, now and then a very long one.
    const auto r = rng.below(1000);
    std::size_t size = r < 5    ? rng.between(100'000, 600'000)
                       : r < 90 ? rng.between(8'000, 60'000)
                                : rng.between(100, 3'000);
    size = std::min(size, std::max<std::size_t>(100, room));
    s.text += R"({"type":"message","id":")" + id + R"(","parentId":")" + s.parent +
              R"(","timestamp":")" + timestamp_text(s.ms) +
              R"(","message":{"role":"toolResult","toolCallId":"toolu_)" + hex_id(rng) +
              R"(","toolName":"read","content":[{"type":"text","text":")";
    pool.append(s.text, rng, size);
    s.text += R"("}],"isError":false,"timestamp":)" + std::to_string(s.ms) + "}}\n";
    s.parent = id;
    ++s.lines;
}

// File sizes: the three largest files hold about 43 % of the bytes; the others follow a
// Pareto law (many small sessions, a long tail).
std::vector<std::uint64_t> file_sizes(Rng& rng, std::uint64_t files, std::uint64_t total) {
    std::vector<double> weights(files);
    for (auto& w : weights) {
        w = std::pow(1.0 - rng.unit(), -1.0 / 1.3);
    }
    std::sort(weights.begin(), weights.end(), std::greater<>());
    double rest = 0;
    const std::size_t big = files >= 30 ? 3 : 0;
    for (std::size_t i = big; i < files; ++i) {
        rest += weights[i];
    }
    constexpr std::array<double, 3> kBigShares{0.25, 0.12, 0.06};
    std::vector<std::uint64_t> sizes(files);
    const double rest_bytes = static_cast<double>(total) * (big > 0 ? 0.57 : 1.0);
    for (std::size_t i = 0; i < files; ++i) {
        const double bytes =
            i < big ? static_cast<double>(total) * kBigShares[i] : rest_bytes * weights[i] / rest;
        sizes[i] = static_cast<std::uint64_t>(bytes);
    }
    // Spread the large files among the others.
    for (std::size_t i = files; i > 1; --i) {
        std::swap(sizes[i - 1], sizes[rng.below(i)]);
    }
    return sizes;
}

}  // namespace

Corpus generate_pi_corpus(const std::filesystem::path& root, const CorpusOptions& options) {
    Corpus corpus;
    corpus.root = root;
    Rng rng(options.seed);
    const TextPool pool(rng);
    const std::uint64_t files = std::max<std::uint64_t>(1, options.files);
    const auto sizes = file_sizes(rng, files, options.total_bytes);
    // Small files first: a file holds at least one turn, so small ones overshoot their size,
    // and the larger ones after them give the excess back.
    std::vector<std::uint64_t> order(files);
    for (std::uint64_t f = 0; f < files; ++f) {
        order[f] = f;
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint64_t a, std::uint64_t b) { return sizes[a] < sizes[b]; });
    std::uint64_t planned = 0;
    Session s;
    for (const std::uint64_t f : order) {
        const std::uint64_t excess = corpus.bytes > planned ? corpus.bytes - planned : 0;
        planned += sizes[f];
        const std::uint64_t target = sizes[f] > 2 * excess ? sizes[f] - excess : sizes[f];
        const auto dir = root / fmt::format("--work-project-{}--", f % 97);
        std::filesystem::create_directories(dir);
        const auto path =
            dir / fmt::format("2025-01-{:02}T10-00-00-000Z_{:06}.jsonl", 1 + f % 28, f);
        s.text.clear();
        s.lines = 0;
        s.usage_lines = 0;
        s.events = 0;
        s.ms = 1735725600000ull + f * 3600000ull;
        s.parent = hex_id(rng);
        s.text += R"({"type":"session","version":3,"id":")" + s.parent + R"(","timestamp":")" +
                  timestamp_text(s.ms) + R"(","cwd":"/home/user/work/project"})" + "\n";
        s.text += R"({"type":"model_change","id":")" + hex_id(rng) +
                  R"(","provider":"anthropic","modelId":"claude-sonnet-4-5"})" + "\n";
        s.lines += 2;
        // Tool results per turn, 1.2 to 5 on average: 15 to 40 % of the lines carry usage.
        const double tools_per_turn = 1.2 + 3.8 * rng.unit();
        for (;;) {
            // A turn that would overshoot the file's size ends the file (unless it is still
            // small), so that the corpus keeps its total.
            const std::size_t size_before = s.text.size();
            const Session counts_before{{}, 0, {}, s.lines, s.usage_lines, s.events};
            s.ms += rng.between(500, 60000);
            if (rng.below(10) < 3) {
                user_line(s, rng, pool);
            }
            assistant_line(s, rng, pool);
            const auto tools = static_cast<std::uint64_t>(tools_per_turn) +
                               (rng.unit() < tools_per_turn - std::floor(tools_per_turn) ? 1 : 0);
            for (std::uint64_t t = 0; t < tools; ++t) {
                const std::size_t room = target > s.text.size() ? target - s.text.size() : 0;
                tool_result_line(s, rng, pool, room);
            }
            if (s.text.size() > target) {
                if (size_before > target / 2) {
                    s.text.resize(size_before);
                    s.lines = counts_before.lines;
                    s.usage_lines = counts_before.usage_lines;
                    s.events = counts_before.events;
                }
                break;
            }
        }
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(s.text.data(), static_cast<std::streamsize>(s.text.size()));
        corpus.files.push_back(path);
        corpus.bytes += s.text.size();
        corpus.lines += s.lines;
        corpus.usage_lines += s.usage_lines;
        corpus.events += s.events;
        corpus.largest_file = std::max<std::uint64_t>(corpus.largest_file, s.text.size());
    }
    std::sort(corpus.files.begin(), corpus.files.end());
    return corpus;
}

}  // namespace tallyfern::bench
