#pragma once

#include <cstddef>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tallyfern::usage::json_scan {

// The scanners of JSON text under the cursor: where strings end (vector routines chosen for the
// processor once at start-up) and how far numbers reach.
using ScanFn = const char* (*)(const char*, const char*);

// The first position at or after `p` holding '"', '\\' or a control character; `end` when none.
extern const ScanFn kFindStringSpecial;
// Past the closing quote of the string whose body starts at `p`; null when the body holds
// anything but plain bytes and one-letter escapes before that quote, or does not end. Null
// itself where the processor has no fast form.
extern const ScanFn kSkipSimpleString;

#if defined(__SSE2__)
// Of the 16 bytes at `p`: bit i set in `quotes` where byte i is '"', in `others` where it is
// '\\' or a control character.
struct StringBytes {
    unsigned quotes;
    unsigned others;
};
inline StringBytes probe_string_bytes(const char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i control_max = _mm_set1_epi8(0x1F);
    return {static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')))),
            static_cast<unsigned>(_mm_movemask_epi8(
                _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\')),
                             _mm_cmpeq_epi8(_mm_max_epu8(v, control_max), control_max))))};
}
#endif

// Most strings are short: their first 16 bytes are looked at here, without a call.
inline const char* find_string_special(const char* p, const char* end) {
#if defined(__SSE2__)
    if (end - p >= 16) {
        const StringBytes bytes = probe_string_bytes(p);
        const unsigned any = bytes.quotes | bytes.others;
        return any != 0 ? p + __builtin_ctz(any) : kFindStringSpecial(p + 16, end);
    }
#endif
    return kFindStringSpecial(p, end);
}

// As kSkipSimpleString, for a string whose closing quote stands in its first 16 bytes with no
// backslash or control character before it; null for any other, which is then read in full.
inline const char* skip_short_plain_string(const char* p, const char* end) {
#if defined(__SSE2__)
    if (end - p >= 16) {
        const auto [quotes, others] = probe_string_bytes(p);
        if (quotes != 0 && (others & ((quotes & (0 - quotes)) - 1)) == 0) {
            return p + __builtin_ctz(quotes) + 1;
        }
    }
#endif
    (void)p;
    (void)end;
    return nullptr;
}

enum class NumberFault { none, eof, invalid };

// The JSON number at the start of `t`: `length` past it, or at the byte where the grammar broke
// (`eof` when the text ends before the first digit).
inline NumberFault scan_number(std::string_view t, std::size_t& length, bool& integral) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const std::size_t n = t.size();
    std::size_t& p = length;
    p = 0;
    integral = true;
    if (p < n && t[p] == '-') {
        ++p;
    }
    if (p >= n) {
        return NumberFault::eof;
    }
    if (t[p] == '0') {
        ++p;
    } else if (t[p] >= '1' && t[p] <= '9') {
        while (p < n && digit(t[p])) {
            ++p;
        }
    } else {
        return NumberFault::invalid;
    }
    if (p < n && t[p] == '.') {
        integral = false;
        ++p;
        if (p >= n || !digit(t[p])) {
            return NumberFault::invalid;
        }
        while (p < n && digit(t[p])) {
            ++p;
        }
    }
    if (p < n && (t[p] == 'e' || t[p] == 'E')) {
        integral = false;
        ++p;
        if (p < n && (t[p] == '+' || t[p] == '-')) {
            ++p;
        }
        if (p >= n || !digit(t[p])) {
            return NumberFault::invalid;
        }
        while (p < n && digit(t[p])) {
            ++p;
        }
    }
    return NumberFault::none;
}

}  // namespace tallyfern::usage::json_scan
