#include "usage/json_scan.hpp"

#include <cstdint>

#include "model/json_escape.hpp"
#include "usage/cpu_features.hpp"

namespace tallyfern::usage::json_scan {

namespace {

const char* find_string_special_tail(const char* p, const char* end) {
    while (p < end) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c < 0x20) {
            return p;
        }
        ++p;
    }
    return end;
}

#if defined(__x86_64__)
TALLYFERN_AVX2 const char* find_string_special_avx2(const char* p, const char* end) {
    const __m256i quote = _mm256_set1_epi8('"');
    const __m256i backslash = _mm256_set1_epi8('\\');
    const __m256i control_max = _mm256_set1_epi8(0x1F);
    while (end - p >= 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i hit = _mm256_or_si256(
            _mm256_or_si256(_mm256_cmpeq_epi8(v, quote), _mm256_cmpeq_epi8(v, backslash)),
            _mm256_cmpeq_epi8(_mm256_max_epu8(v, control_max), control_max));
        const auto mask = static_cast<unsigned>(_mm256_movemask_epi8(hit));
        if (mask != 0) {
            return p + __builtin_ctz(mask);
        }
        p += 32;
    }
    return find_string_special_tail(p, end);
}
#endif

const char* find_string_special_sse2(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i control_max = _mm_set1_epi8(0x1F);
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hit =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                         _mm_cmpeq_epi8(_mm_max_epu8(v, control_max), control_max));
        const int mask = _mm_movemask_epi8(hit);
        if (mask != 0) {
            return p + __builtin_ctz(static_cast<unsigned>(mask));
        }
        p += 16;
    }
#endif
    return find_string_special_tail(p, end);
}

// Past the closing quote of the string whose body starts at `p`; null when the body holds
// anything but plain bytes and one-letter escapes before that quote, or does not end. 64 bytes
// at a time without branching on escapes: the letters escaped by backslashes come from the runs
// of backslashes (an odd run escapes the byte after it), as in simdjson's string scanner.
#if defined(__x86_64__)
namespace skip {

constexpr std::uint64_t kOddBits = 0xAAAAAAAAAAAAAAAAull;

TALLYFERN_AVX2 inline std::uint64_t bits(__m256i lo, __m256i hi) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(lo)) |
           (static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(hi))) << 32);
}

TALLYFERN_AVX2 inline __m256i is_byte(__m256i v, char c) {
    return _mm256_cmpeq_epi8(v, _mm256_set1_epi8(c));
}

// The letters of one-letter escapes.
TALLYFERN_AVX2 inline __m256i letters(__m256i v) {
    return _mm256_or_si256(_mm256_or_si256(_mm256_or_si256(is_byte(v, '"'), is_byte(v, '\\')),
                                           _mm256_or_si256(is_byte(v, '/'), is_byte(v, 'b'))),
                           _mm256_or_si256(_mm256_or_si256(is_byte(v, 'f'), is_byte(v, 'n')),
                                           _mm256_or_si256(is_byte(v, 'r'), is_byte(v, 't'))));
}

TALLYFERN_AVX2 inline __m256i controls(__m256i v) {
    const __m256i control_max = _mm256_set1_epi8(0x1F);
    return _mm256_cmpeq_epi8(_mm256_max_epu8(v, control_max), control_max);
}

}  // namespace skip

TALLYFERN_AVX2 const char* skip_simple_string_avx2(const char* p, const char* end) {
    using namespace skip;
    std::uint64_t carried = 0;  // 1 when the first byte of the block is escaped
    while (end - p >= 64) {
        const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        const std::uint64_t backslash = bits(is_byte(lo, '\\'), is_byte(hi, '\\'));
        const std::uint64_t quote = bits(is_byte(lo, '"'), is_byte(hi, '"'));
        const std::uint64_t control = bits(controls(lo), controls(hi));
        std::uint64_t escaped = carried;
        carried = 0;
        if (backslash != 0) {
            const std::uint64_t starts = backslash & ~escaped;
            const std::uint64_t codes = (((starts << 1) | kOddBits) - starts) ^ kOddBits;
            const std::uint64_t escape = codes & backslash;
            escaped = codes ^ (backslash | escaped);
            carried = escape >> 63;
        }
        const std::uint64_t bad = control | (escaped & ~bits(letters(lo), letters(hi)));
        const std::uint64_t closing = quote & ~escaped;
        if (closing != 0) {
            const std::uint64_t before = (closing & (0 - closing)) - 1;
            return (bad & before) != 0 ? nullptr : p + __builtin_ctzll(closing) + 1;
        }
        if (bad != 0) {
            return nullptr;
        }
        p += 64;
    }
    if (carried != 0) {
        if (p >= end || json::simple_escape_value(*p) < 0) {
            return nullptr;
        }
        ++p;
    }
    while (p < end) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"') {
            return p + 1;
        }
        if (c == '\\') {
            if (end - p < 2 || json::simple_escape_value(p[1]) < 0) {
                return nullptr;
            }
            p += 2;
            continue;
        }
        if (c < 0x20) {
            return nullptr;
        }
        ++p;
    }
    return nullptr;
}
#endif

}  // namespace

const ScanFn kFindStringSpecial =
    cpu::pick<ScanFn>(TALLYFERN_AVX2_ROUTINE(find_string_special_avx2), find_string_special_sse2);
const ScanFn kSkipSimpleString =
    cpu::pick<ScanFn>(TALLYFERN_AVX2_ROUTINE(skip_simple_string_avx2), nullptr);

}  // namespace tallyfern::usage::json_scan
