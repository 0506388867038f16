#pragma once

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tallyfern::usage {

// The first place of `needle` in [p, end), or null. Vectorised for needles of four bytes or
// more; an empty needle is found at `p`.
const char* find_text(const char* p, const char* end, std::string_view needle);

// The length of the longest prefix of the bytes that does not end inside a UTF-8 sequence: the
// at most three bytes after it begin a sequence that the bytes stop short of.
std::size_t utf8_complete_prefix(std::string_view bytes);

// Receives lines of a log file.
class LineSink {
  public:
    virtual void line(std::string_view text) = 0;

  protected:
    ~LineSink() = default;
};

// Calls `fn(line)` for each line of the text that contains `needle` (every line when it is
// empty), in order. Lines are cut as for_each_line cuts them: after each "\n", without the
// "\n" and a "\r" right before it; a last line without "\n" counts when it is not empty.
template <class Fn>
void for_each_line_containing(std::string_view text, std::string_view needle, Fn&& fn) {
    const char* const base = text.data();
    const char* const end = base + text.size();
    const char* p = base;
    while (p < end) {
        const char* hit = find_text(p, end, needle);
        if (hit == nullptr) {
            return;
        }
        const void* before = ::memrchr(p, '\n', static_cast<std::size_t>(hit - p));
        const char* start = before != nullptr ? static_cast<const char*>(before) + 1 : p;
        const void* nl = std::memchr(hit, '\n', static_cast<std::size_t>(end - hit));
        const char* stop = nl != nullptr ? static_cast<const char*>(nl) : end;
        const char* next = nl != nullptr ? stop + 1 : end;
        if (nl != nullptr && stop > start && stop[-1] == '\r') {
            --stop;
        }
        fn(std::string_view(start, static_cast<std::size_t>(stop - start)));
        p = next;
    }
}

// Reads the regular file at `path` in pieces of bounded size and hands `sink` each line that
// contains `needle` (every line when it is empty), in order, cut as for_each_line_containing
// cuts them. Memory stays within a few MiB plus the longest line handed over, whatever the size
// of the file. False when the file cannot be opened or read, is not a regular file, or holds
// bytes that are not valid UTF-8 (checked over the whole file); the lines handed over before
// such a failure then count for nothing.
bool read_log_lines(const std::filesystem::path& path, std::string_view needle, LineSink& sink);
// The same for the file `name` in the open folder `folder` (a descriptor, or AT_FDCWD).
bool read_log_lines_at(int folder, const char* name, std::string_view needle, LineSink& sink);

// Reads the whole regular file at `path`; nothing when it cannot be read or is not valid UTF-8.
// The view stays valid until the next call on the same thread.
std::optional<std::string_view> read_log_text(const std::filesystem::path& path);

}  // namespace tallyfern::usage
