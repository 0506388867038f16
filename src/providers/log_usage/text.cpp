#include "providers/log_usage/text.hpp"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tallyfern::log_usage {

namespace {

std::size_t decode_first(std::string_view s, std::size_t start, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[start]);
    const std::size_t len = b0 < 0x80 ? 1 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
    if (len == 0 || start + len > s.size()) {
        return 0;
    }
    char32_t v = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[start + i]);
        if ((b & 0xC0) != 0x80) {
            return 0;
        }
        v = (v << 6) | (b & 0x3F);
    }
    cp = v;
    return len;
}

std::size_t decode_last(std::string_view s, std::size_t end, char32_t& cp) {
    std::size_t start = end;
    std::size_t n = 0;
    while (start > 0 && n < 4) {
        --start;
        ++n;
        if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) {
            break;
        }
    }
    if (n == 0 || decode_first(s, start, cp) != n) {
        return 0;
    }
    return n;
}

constexpr bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace

namespace {

// Checks one sequence that starts with a byte >= 0x80; its length, or 0 when malformed.
std::size_t utf8_sequence_length(const unsigned char* p, const unsigned char* end) {
    const unsigned char b0 = *p;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        return end - p >= 2 && (p[1] & 0xC0) == 0x80 ? 2 : 0;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (end - p < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) {
            return 0;
        }
        if ((b0 == 0xE0 && p[1] < 0xA0) || (b0 == 0xED && p[1] > 0x9F)) {
            return 0;
        }
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (end - p < 4 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80 ||
            (p[3] & 0xC0) != 0x80) {
            return 0;
        }
        if ((b0 == 0xF0 && p[1] < 0x90) || (b0 == 0xF4 && p[1] > 0x8F)) {
            return 0;
        }
        return 4;
    }
    return 0;
}

// Validates from `p` up to at least `stop` (a sequence may run past it); the position reached,
// or null when malformed.
const unsigned char* validate_scalar(const unsigned char* p, const unsigned char* stop,
                                     const unsigned char* end) {
    while (p < stop) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        const std::size_t n = utf8_sequence_length(p, end);
        if (n == 0) {
            return nullptr;
        }
        p += n;
    }
    return p;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) bool is_valid_utf8_avx2(const unsigned char* p,
                                                       const unsigned char* end) {
    // Blocks of ASCII are skipped 32 bytes at a time; a block with other bytes is checked one
    // sequence at a time.
    while (end - p >= 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        if (_mm256_movemask_epi8(v) == 0) {
            p += 32;
            continue;
        }
        p = validate_scalar(p, p + 32, end);
        if (p == nullptr) {
            return false;
        }
    }
    return validate_scalar(p, end, end) != nullptr;
}
#endif

bool is_valid_utf8_sse2(const unsigned char* p, const unsigned char* end) {
#if defined(__SSE2__)
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (_mm_movemask_epi8(v) == 0) {
            p += 16;
            continue;
        }
        p = validate_scalar(p, p + 16, end);
        if (p == nullptr) {
            return false;
        }
    }
#endif
    return validate_scalar(p, end, end) != nullptr;
}

using ValidateFn = bool (*)(const unsigned char*, const unsigned char*);

ValidateFn pick_validator() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) {
        return is_valid_utf8_avx2;
    }
#endif
    return is_valid_utf8_sse2;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    static const ValidateFn validate = pick_validator();
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    return validate(p, p + bytes.size());
}

std::string_view trim_unicode_space(std::string_view s) {
    std::size_t begin = 0;
    std::size_t end = s.size();
    while (begin < end) {
        char32_t cp = 0;
        const std::size_t n = decode_first(s, begin, cp);
        if (n == 0 || !is_unicode_space(cp)) {
            break;
        }
        begin += n;
    }
    while (end > begin) {
        char32_t cp = 0;
        const std::size_t n = decode_last(s.substr(0, end), end, cp);
        if (n == 0 || !is_unicode_space(cp)) {
            break;
        }
        end -= n;
    }
    return s.substr(begin, end - begin);
}

}  // namespace tallyfern::log_usage
