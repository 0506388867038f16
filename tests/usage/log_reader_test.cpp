#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "usage/log_reader.hpp"
#include "usage/pi_usage.hpp"
#include "usage/text.hpp"
#include "usage/usage_test_support.hpp"

namespace tallyfern::usage {
namespace {

using tallyfern::testing::TempDir;
using testing::write_bytes;

struct Collect final : LineSink {
    std::vector<std::string> lines;
    void line(std::string_view text) override { lines.emplace_back(text); }
};

// What reading the whole text at once gives: the lines holding the needle, or nothing when the
// text is not UTF-8.
std::optional<std::vector<std::string>> expected_lines(std::string_view text,
                                                       std::string_view needle) {
    if (!is_valid_utf8(text)) {
        return std::nullopt;
    }
    std::vector<std::string> lines;
    for_each_line(text, [&](std::string_view line) {
        if (line.find(needle) != std::string_view::npos) {
            lines.emplace_back(line);
        }
    });
    return lines;
}

std::optional<std::vector<std::string>> read_lines(const std::filesystem::path& file,
                                                   std::string_view needle) {
    Collect sink;
    if (!read_log_lines(file, needle, sink)) {
        return std::nullopt;
    }
    return sink.lines;
}

// Pieces are 256 KiB and lines longer than 2 MiB are let go while read, so the texts put lines,
// needles, line breaks and UTF-8 sequences on and around those boundaries.
TEST(LogReader, ReadsInPiecesWhatTheWholeTextHolds) {
    const std::size_t piece = 256u << 10;
    const std::string key = "\"usage\"";
    const auto filler = [](std::size_t n, char c = 'x') { return std::string(n, c); };
    struct Case {
        const char* name;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"empty", ""},
        {"one line without a break", "a " + key + " b"},
        {"breaks and carriage returns", "x\r\n" + key + "\r\n\r\n" + key + "\r" + key + "\n"},
        {"empty lines only", "\n\n\n"},
        {"a key across the piece boundary",
         filler(piece - 3) + key + "\n" + filler(10) + "\n" + key},
        {"a line break right at the boundary", filler(piece - 1) + "\n" + key + "\n"},
        {"a carriage return before the boundary, its break after",
         filler(piece - 20) + key + filler(12) + "\r" + "\n" + "tail " + key},
        {"a held line over several pieces", key + filler(3 * piece) + "\nnext\n" + key + "\n"},
        {"a line let go, the key at its start", key + filler(5 * piece) + "\n" + key + "z\n"},
        {"a line let go, the key at its end", filler(5 * piece) + key + "\r\nafter " + key},
        {"a line let go, the key across a boundary",
         filler(9 * piece - 2) + key + filler(100) + "\n"},
        {"a line let go without any key", filler(9 * piece) + "\n" + key + "\n"},
        {"a last line let go, no break", "a\n" + filler(9 * piece) + key},
        {"a sequence across the boundary",
         filler(piece - 1) + "\xE2\x82\xAC" + key + "\n" + filler(piece - 2) + "\xF0\x9F\x98\x80"},
        {"a line of two-byte sequences", key +
                                             [] {
                                                 std::string s;
                                                 for (int i = 0; i < 300000; ++i) {
                                                     s += "\xC3\xA9";
                                                 }
                                                 return s;
                                             }() +
                                             "\n"},
        {"invalid after many pieces", filler(4 * piece) + key + "\n\xFF\n"},
        {"a surrogate", key + "\xED\xA0\x80\n"},
        {"an overlong form across the boundary", filler(piece - 1) + "\xC0\xAF" + key},
        {"a sequence cut short at the end", key + "\n" + filler(piece - 1) + "\xE2\x82"},
        {"a lone continuation byte at the end", key + "\x80"},
        {"a text of exactly one piece", filler(piece - key.size() - 1) + "\n" + key},
        {"a text of exactly two pieces, cut inside a sequence",
         key + "\n" + filler(2 * piece - key.size() - 2) + "\xE2"},
        {"a text of exactly one piece, its break last",
         key + filler(piece - key.size() - 1) + "\n"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const auto file = dir.path() / "case.log";
        write_bytes(file, c.text);
        for (const std::string_view needle : {std::string_view(key), std::string_view()}) {
            EXPECT_EQ(read_lines(file, needle), expected_lines(c.text, needle))
                << c.name << (needle.empty() ? " (every line)" : "");
        }
    }
}

TEST(LogReader, FindsTextAtEveryOffset) {
    const std::string key = "\"usage\"";
    for (std::size_t at = 0; at < 80; ++at) {
        std::string text(at, 'a');
        text += key;
        text += std::string(80, 'b');
        EXPECT_EQ(find_text(text.data(), text.data() + text.size(), key), text.data() + at);
        // Cut one byte short of the key: not found.
        EXPECT_EQ(find_text(text.data(), text.data() + at + key.size() - 1, key), nullptr) << at;
        // Almost the key: the first two and last two bytes match, the middle does not.
        std::string near = std::string(at, 'a') + "\"uxxge\"" + std::string(40, 'b');
        EXPECT_EQ(find_text(near.data(), near.data() + near.size(), key), nullptr);
        // A near miss first, in the same block of candidates or in the one before the key.
        for (const std::size_t gap : {std::size_t{0}, std::size_t{3}, std::size_t{64}}) {
            const std::string both = near.substr(0, at + key.size()) + std::string(gap, 'c') + key +
                                     std::string(70, 'd');
            EXPECT_EQ(find_text(both.data(), both.data() + both.size(), key),
                      both.data() + at + key.size() + gap)
                << at << ' ' << gap;
        }
    }
}

TEST(LogReader, UnreadableFilesAreRefused) {
    TempDir dir;
    Collect sink;
    EXPECT_FALSE(read_log_lines(dir.path() / "missing.log", "", sink));
    EXPECT_FALSE(read_log_lines(dir.path(), "", sink));
    const auto pipe = dir.path() / "pipe.log";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_FALSE(read_log_lines(pipe, "", sink));
    EXPECT_TRUE(sink.lines.empty());
}

// A log of 1 GiB (a sparse file: one long line of NUL bytes, then a usage line) is scanned with
// a few MiB, not the size of the file. Measured in a child process, whose peak resident size
// the kernel reports.
TEST(LogReader, AHugeLogIsScannedInBoundedMemory) {
    TempDir dir;
    const auto file = dir.path() / "huge.jsonl";
    const std::string usage_line =
        R"({"type":"message","id":"x","timestamp":"2024-05-01T10:20:30Z","message":)"
        R"({"role":"assistant","provider":"anthropic","model":"m","usage":{"totalTokens":7}}})";
    {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const off_t hole = off_t(1) << 30;
        const std::string tail = "\n" + usage_line + "\n";
        ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), hole), static_cast<ssize_t>(tail.size()));
        ::close(fd);
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int code = 1;
        {
            testing::UsageDatabase db;
            auto scanned = scan_usage_logs_pi(db.rows(), file);
            code = scanned && *scanned && (*scanned)->size() == 1 &&
                           (**scanned)[0].reported_total_tokens == 7
                       ? 0
                       : 1;
        }
        ::_exit(code);
    }
    int status = 0;
    struct rusage usage {};
    ASSERT_EQ(::wait4(child, &status, 0, &usage), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the usage line after the long one was not found";
    // ru_maxrss is in KiB; the whole file would be 1,048,576.
    EXPECT_LT(usage.ru_maxrss, 256 * 1024);
}

}  // namespace
}  // namespace tallyfern::usage
