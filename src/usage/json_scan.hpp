#pragma once

#include <cstddef>
#include <string_view>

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

inline const char* find_string_special(const char* p, const char* end) {
    return kFindStringSpecial(p, end);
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
