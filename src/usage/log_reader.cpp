#include "usage/log_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <string>

#include "platform/unique_fd.hpp"
#include "usage/cpu_features.hpp"
#include "usage/text.hpp"

namespace tallyfern::usage {

namespace {

// A file is read this much at a time.
constexpr std::size_t kPiece = 256u << 10;
// A line that has not ended within this many bytes is let go as it is read, and read again
// from the file when it has to be handed over.
constexpr std::size_t kHeldLimit = 2u << 20;
// Buffers for whole texts above this size are released after use instead of being kept.
constexpr std::size_t kKeptTextBytes = 64u << 20;
// Read buffers start on a page and keep each byte at its file offset modulo a page: the kernel
// copies a read many times slower when the target sits a few bytes past the source's place in
// its page, as a heap block's header puts it.
constexpr std::size_t kPage = 4096;

struct AlignedFree {
    void operator()(char* p) const { ::operator delete[](p, std::align_val_t{kPage}); }
};
using ReadBuffer = std::unique_ptr<char[], AlignedFree>;

ReadBuffer make_read_buffer(std::size_t size) {
    return ReadBuffer(static_cast<char*>(::operator new[](size, std::align_val_t{kPage})));
}

const char* find_text_tail(const char* p, const char* end, std::string_view needle) {
    const void* at = ::memmem(p, static_cast<std::size_t>(end - p), needle.data(), needle.size());
    return static_cast<const char*>(at);
}

// Candidates have the needle's first two and last two bytes in place; 64 start positions at a
// time, each candidate then compared in its middle bytes (without a call, so the vectors of
// the needle's bytes stay in registers).
#if defined(__x86_64__)
TALLYFERN_AVX2 inline __m256i load(const char* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

TALLYFERN_AVX2 const char* find_text_avx2(const char* p, const char* end, std::string_view needle) {
    const std::size_t n = needle.size();
    const char* const text = needle.data();
    const __m256i b0 = _mm256_set1_epi8(text[0]);
    const __m256i b1 = _mm256_set1_epi8(text[1]);
    const __m256i b2 = _mm256_set1_epi8(text[n - 2]);
    const __m256i b3 = _mm256_set1_epi8(text[n - 1]);
    const auto hits = [&](const char* at) TALLYFERN_AVX2 {
        const __m256i hit = _mm256_and_si256(
            _mm256_and_si256(_mm256_cmpeq_epi8(load(at), b0), _mm256_cmpeq_epi8(load(at + 1), b1)),
            _mm256_and_si256(_mm256_cmpeq_epi8(load(at + n - 2), b2),
                             _mm256_cmpeq_epi8(load(at + n - 1), b3)));
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(hit));
    };
    const auto middle_matches = [&](const char* at) {
        for (std::size_t i = 2; i + 2 < n; ++i) {
            if (at[i] != text[i]) {
                return false;
            }
        }
        return true;
    };
    const auto first_match = [&](const char* at, std::uint64_t mask) -> const char* {
        for (; mask != 0; mask &= mask - 1) {
            const char* candidate = at + __builtin_ctzll(mask);
            if (middle_matches(candidate)) {
                return candidate;
            }
        }
        return nullptr;
    };
    while (static_cast<std::size_t>(end - p) >= 64 + n - 1) {
        const std::uint64_t mask = hits(p) | (std::uint64_t{hits(p + 32)} << 32);
        if (mask != 0) {
            if (const char* found = first_match(p, mask)) {
                return found;
            }
        }
        p += 64;
    }
    while (static_cast<std::size_t>(end - p) >= 32 + n - 1) {
        if (const char* found = first_match(p, hits(p))) {
            return found;
        }
        p += 32;
    }
    return find_text_tail(p, end, needle);
}
#endif

const char* find_text_sse2(const char* p, const char* end, std::string_view needle) {
#if defined(__SSE2__)
    const std::size_t n = needle.size();
    const __m128i b0 = _mm_set1_epi8(needle[0]);
    const __m128i b1 = _mm_set1_epi8(needle[1]);
    const __m128i b2 = _mm_set1_epi8(needle[n - 2]);
    const __m128i b3 = _mm_set1_epi8(needle[n - 1]);
    const auto load = [](const char* at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    };
    while (static_cast<std::size_t>(end - p) >= 16 + n - 1) {
        const __m128i hit = _mm_and_si128(
            _mm_and_si128(_mm_cmpeq_epi8(load(p), b0), _mm_cmpeq_epi8(load(p + 1), b1)),
            _mm_and_si128(_mm_cmpeq_epi8(load(p + n - 2), b2),
                          _mm_cmpeq_epi8(load(p + n - 1), b3)));
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
        while (mask != 0) {
            const char* at = p + __builtin_ctz(mask);
            if (std::memcmp(at, needle.data(), n) == 0) {
                return at;
            }
            mask &= mask - 1;
        }
        p += 16;
    }
#endif
    return find_text_tail(p, end, needle);
}

using FindFn = const char* (*)(const char*, const char*, std::string_view);

const FindFn kFindText = cpu::pick<FindFn>(TALLYFERN_AVX2_ROUTINE(find_text_avx2), find_text_sse2);

// Opens a regular file for reading; -1 for anything else. Non-blocking, so that a pipe put in
// place of a log cannot hang the scan.
int open_regular_file(int folder, const char* name, struct stat& st) {
    const int fd = ::openat(folder, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return -1;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Up to `size` bytes at the file position; the count (0 at the end), or -1 on failure.
ssize_t read_some(int fd, char* to, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, to, size);
        if (n >= 0 || errno != EINTR) {
            return n;
        }
    }
}

// Exactly `size` bytes from `offset`; false on failure or when the file ends first.
bool read_at(int fd, char* to, std::size_t size, std::int64_t offset) {
    while (size > 0) {
        const ssize_t n = ::pread(fd, to, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        to += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

std::string_view without_cr(std::string_view line) {
    return !line.empty() && line.back() == '\r' ? line.substr(0, line.size() - 1) : line;
}

// The state of one file being read line by line (see read_log_lines).
class LineReader {
  public:
    LineReader(int fd, std::int64_t size, std::string_view needle, LineSink& sink, char* buffer)
        : fd_(fd),
          size_(size),
          needle_(needle),
          sink_(sink),
          buf_(buffer),
          overlap_(std::max<std::size_t>(needle.size(), 4)) {}

    bool run() {
        for (;;) {
            if (capacity() - filled_ < kPiece) {
                compact();
            }
            const ssize_t n = read_some(fd_, buf_ + filled_, kPiece);
            if (n < 0) {
                return false;
            }
            if (n == 0) {
                break;
            }
            filled_ += static_cast<std::size_t>(n);
            // Bytes are checked up to the last whole sequence; the few after it wait for the
            // next piece.
            const std::string_view unchecked(buf_ + checked_, filled_ - checked_);
            const std::size_t complete = utf8_complete_prefix(unchecked);
            if (!is_valid_utf8(unchecked.substr(0, complete))) {
                return false;
            }
            checked_ += complete;
            if (!process(false)) {
                return false;
            }
            // All the bytes the file had when it was opened: no read is spent to find its end.
            if (base_ + static_cast<std::int64_t>(filled_) == size_ && size_ > 0) {
                break;
            }
        }
        // A file that ends inside a sequence is not UTF-8.
        return checked_ == filled_ && process(true);
    }

    // A held line, the page before it that compaction keeps, and one piece.
    static constexpr std::size_t capacity() { return kHeldLimit + kPage + kPiece; }

  private:
    // Makes room for a piece: drops what lies before the current line, or, for a line held
    // too long, all of it but a few bytes, which keep a needle or a UTF-8 sequence that runs
    // into the next piece.
    void compact() {
        std::size_t keep_from = line_;
        if (dropped_) {
            keep_from = filled_ - std::min(filled_, overlap_);
        } else if (filled_ - line_ > kHeldLimit) {
            dropped_ = true;
            dropped_start_ = base_ + static_cast<std::int64_t>(line_);
            keep_from = filled_ - overlap_;
        }
        keep_from -= keep_from % kPage;
        std::memmove(buf_, buf_ + keep_from, filled_ - keep_from);
        filled_ -= keep_from;
        base_ += static_cast<std::int64_t>(keep_from);
        searched_ = std::max(searched_, keep_from) - keep_from;
        checked_ -= keep_from;
        line_ = dropped_ ? 0 : line_ - keep_from;
    }

    // Where the next search for the needle starts when the bytes end at `stop`: a needle can
    // only begin in its last needle-length-minus-one bytes.
    std::size_t resume_at(std::size_t stop, std::size_t floor) const {
        const std::size_t back = needle_.empty() ? 0 : needle_.size() - 1;
        return std::max(floor, stop >= back ? stop - back : 0);
    }

    // Hands over the line that began before the buffer and ends at `end` (file offset).
    bool emit_dropped(std::int64_t end, bool at_newline) {
        std::string& text = long_line();
        text.resize(static_cast<std::size_t>(end - dropped_start_));
        if (!read_at(fd_, text.data(), text.size(), dropped_start_)) {
            return false;
        }
        sink_.line(at_newline ? without_cr(text) : std::string_view(text));
        std::string().swap(text);
        return true;
    }

    bool process(bool eof) {
        if (dropped_) {
            const auto* nl = static_cast<const char*>(std::memchr(buf_, '\n', filled_));
            const std::size_t stop = nl != nullptr ? static_cast<std::size_t>(nl - buf_) : filled_;
            if (!line_hit_ && find_text(buf_ + searched_, buf_ + stop, needle_) != nullptr) {
                line_hit_ = true;
            }
            if (nl == nullptr) {
                searched_ = resume_at(stop, 0);
                if (eof && line_hit_) {
                    return emit_dropped(base_ + static_cast<std::int64_t>(filled_), false);
                }
                return true;
            }
            if (line_hit_ && !emit_dropped(base_ + static_cast<std::int64_t>(stop), true)) {
                return false;
            }
            dropped_ = false;
            line_hit_ = false;
            line_ = searched_ = stop + 1;
        }
        for (;;) {
            if (!line_hit_) {
                const char* hit = needle_.empty()
                                      ? (line_ < filled_ ? buf_ + line_ : nullptr)
                                      : find_text(buf_ + searched_, buf_ + filled_, needle_);
                if (hit == nullptr) {
                    // No needle up to here: the current line starts after the last line break.
                    const auto* last = static_cast<const char*>(
                        ::memrchr(buf_ + searched_, '\n', filled_ - searched_));
                    if (last != nullptr) {
                        line_ = static_cast<std::size_t>(last - buf_) + 1;
                    }
                    searched_ = resume_at(filled_, line_);
                    return true;
                }
                const auto* before = static_cast<const char*>(
                    ::memrchr(buf_ + line_, '\n', static_cast<std::size_t>(hit - (buf_ + line_))));
                if (before != nullptr) {
                    line_ = static_cast<std::size_t>(before - buf_) + 1;
                }
                line_hit_ = true;
                searched_ = static_cast<std::size_t>(hit - buf_);
            }
            // The current line holds the needle: hand it over once it ends.
            const auto* nl =
                static_cast<const char*>(std::memchr(buf_ + searched_, '\n', filled_ - searched_));
            if (nl == nullptr) {
                searched_ = filled_;
                if (eof && line_ < filled_) {
                    sink_.line(std::string_view(buf_ + line_, filled_ - line_));
                    line_ = filled_;
                }
                return true;
            }
            const auto end = static_cast<std::size_t>(nl - buf_);
            sink_.line(without_cr(std::string_view(buf_ + line_, end - line_)));
            line_hit_ = false;
            line_ = searched_ = end + 1;
        }
    }

    static std::string& long_line() {
        thread_local std::string text;
        return text;
    }

    int fd_;
    std::int64_t size_;
    std::string_view needle_;
    LineSink& sink_;
    char* buf_;
    std::size_t overlap_;
    std::size_t filled_ = 0;    // bytes in the buffer
    std::size_t line_ = 0;      // start of the current line (unless dropped_)
    std::size_t searched_ = 0;  // the needle search goes on from here
    std::size_t checked_ = 0;   // the bytes before this are valid UTF-8
    std::int64_t base_ = 0;     // file offset of the buffer's first byte
    bool line_hit_ = false;     // the current line holds the needle
    bool dropped_ = false;      // the current line began before the buffer
    std::int64_t dropped_start_ = 0;
};

}  // namespace

const char* find_text(const char* p, const char* end, std::string_view needle) {
    if (needle.empty()) {
        return p;
    }
    if (needle.size() < 4) {
        return find_text_tail(p, end, needle);
    }
    return kFindText(p, end, needle);
}

std::size_t utf8_complete_prefix(std::string_view bytes) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
        const unsigned char c = b[n - back];
        if ((c & 0xC0) == 0x80) {
            continue;  // a continuation byte: its lead is further back
        }
        const std::size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        return length > back ? n - back : n;
    }
    return n;
}

bool read_log_lines(const std::filesystem::path& path, std::string_view needle, LineSink& sink) {
    return read_log_lines_at(AT_FDCWD, path.c_str(), needle, sink);
}

bool read_log_lines_at(int folder, const char* name, std::string_view needle, LineSink& sink) {
    struct stat st {};
    const platform::UniqueFd fd(open_regular_file(folder, name, st));
    if (fd.get() < 0) {
        return false;
    }
    thread_local ReadBuffer buffer;
    if (!buffer) {
        buffer = make_read_buffer(LineReader::capacity());
    }
    LineReader reader(fd.get(), static_cast<std::int64_t>(st.st_size), needle, sink, buffer.get());
    return reader.run();
}

std::optional<std::string_view> read_log_text(const std::filesystem::path& path) {
    thread_local ReadBuffer buffer;
    thread_local std::size_t capacity = 0;
    const auto reserve = [](std::size_t size, std::size_t used) {
        if (size <= capacity) {
            return;
        }
        ReadBuffer grown = make_read_buffer(size);
        if (used > 0) {
            std::memcpy(grown.get(), buffer.get(), used);
        }
        buffer = std::move(grown);
        capacity = size;
    };
    if (capacity > kKeptTextBytes) {
        buffer.reset();
        capacity = 0;
    }
    struct stat st {};
    const platform::UniqueFd fd(open_regular_file(AT_FDCWD, path.c_str(), st));
    if (fd.get() < 0) {
        return std::nullopt;
    }
    const std::size_t expected = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    std::size_t used = 0;
    reserve(expected + 1, 0);
    for (;;) {
        if (used == capacity) {
            reserve(capacity * 2 + kPage, used);
        }
        const ssize_t n = read_some(fd.get(), buffer.get() + used, capacity - used);
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        used += static_cast<std::size_t>(n);
    }
    const std::string_view text(buffer.get(), used);
    if (!is_valid_utf8(text)) {
        return std::nullopt;
    }
    return text;
}

}  // namespace tallyfern::usage
