#pragma once

#include <cstddef>
#include <string_view>

namespace tallyfern::usage {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Calls `fn(line)` for each line: the text is cut after each "\n"; the "\n" and a "\r" right
// before it are removed; a last line without "\n" counts when it is not empty.
template <class Fn>
void for_each_line(std::string_view text, Fn&& fn) {
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t nl = text.find('\n', start);
        std::size_t end = nl == std::string_view::npos ? text.size() : nl;
        std::size_t stop = end;
        if (nl != std::string_view::npos && stop > start && text[stop - 1] == '\r') {
            --stop;
        }
        fn(text.substr(start, stop - start));
        if (nl == std::string_view::npos) {
            break;
        }
        start = nl + 1;
    }
}

}  // namespace tallyfern::usage
