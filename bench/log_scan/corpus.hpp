#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace tallyfern::bench {

// A folder of Pi agent session logs shaped like real ones: most bytes sit in tool results and
// user messages without usage, assistant turns carry text, tool calls and a usage object.
struct CorpusOptions {
    std::uint64_t total_bytes = 64ull << 20;
    // About 350 KB per file, as a few thousand sessions make up a gigabyte.
    std::uint64_t bytes_per_file = 350ull << 10;
    std::uint64_t seed = 42;
};

struct Corpus {
    std::filesystem::path root;
    std::vector<std::filesystem::path> files;
    std::uint64_t bytes = 0;
    std::uint64_t usage_lines = 0;
};

// Writes the corpus below `root` (created when missing).
Corpus generate_pi_corpus(const std::filesystem::path& root, const CorpusOptions& options);

}  // namespace tallyfern::bench
