#pragma once

namespace tallyfern::usage::json_scan {

// The vector routines of the JSON cursor, chosen for the processor once at start-up.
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

}  // namespace tallyfern::usage::json_scan
