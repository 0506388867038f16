#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

namespace tallyfern::bench {

// A folder of Pi agent session logs shaped like real ones: file sizes are heavy-tailed (many
// small sessions, a few very large ones holding a good part of the bytes), most bytes sit in
// long tool results and user messages without usage, and 15 to 40 % of the lines (varying by
// file) are assistant turns with text, tool calls and a usage object. The text is mostly ASCII.
struct CorpusOptions {
    std::uint64_t total_bytes = 64ull << 20;
    std::uint64_t files = 200;
    std::uint64_t seed = 42;
};

struct Corpus {
    std::filesystem::path root;
    std::vector<std::filesystem::path> files;
    std::uint64_t bytes = 0;
    std::uint64_t lines = 0;
    std::uint64_t usage_lines = 0;
    // Usage lines of a provider that Pi names and the program knows: the events a scan finds.
    std::uint64_t events = 0;
    std::uint64_t largest_file = 0;
};

// A small fast generator (splitmix64), the same stream for the same seed.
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
    // Uniform in [0, 1).
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

  private:
    std::uint64_t state_;
};

// Set to the job of a process that a benchmark started to measure a collection in a fresh
// process.
inline constexpr const char* kLogScanChildVariable = "TALLYFERN_LOG_SCAN_CHILD";
// In such a process: runs the collection `job` names and gives the exit status.
int run_log_scan_child(const std::string& job);

// Writes the corpus below `root` (created when missing).
Corpus generate_pi_corpus(const std::filesystem::path& root, const CorpusOptions& options);

// A temporary folder named from `prefix`, removed with everything in it when it goes; the
// benchmark ends when none can be made.
class TempFolder {
  public:
    explicit TempFolder(const std::string& prefix) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::cerr << "cannot create a temporary folder\n";
            std::exit(1);
        }
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace tallyfern::bench
