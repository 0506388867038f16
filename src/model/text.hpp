#pragma once

// Small Unicode helpers on UTF-8 text.

#include <cstddef>
#include <string>
#include <string_view>

namespace tallyfern {

// Whether a code point has the Unicode White_Space property.
bool is_unicode_white_space(char32_t cp);

// The text without leading and trailing White_Space code points.
std::string_view trim_unicode(std::string_view text);

// Whether the text is empty or only White_Space.
inline bool is_blank(std::string_view text) {
    return trim_unicode(text).empty();
}

// The first `count` Unicode scalars of the text (the whole text when it has fewer). A byte that
// does not start a valid UTF-8 sequence counts as one character.
std::string_view first_scalars(std::string_view text, std::size_t count);

// The number of Unicode scalars in the text, counted as first_scalars() does.
std::size_t scalar_count(std::string_view text);

// The text with its ASCII letters lower-cased; other bytes unchanged.
std::string ascii_lowercase(std::string_view text);

// Whether two texts are equal when ASCII letters are compared without case.
bool ascii_iequals(std::string_view a, std::string_view b);

// Whether the text holds a byte below 0x20 or 0x7F (what a header or a token must not carry).
bool has_control_character(std::string_view text);

}  // namespace tallyfern
