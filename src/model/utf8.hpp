#pragma once

// UTF-8 checking, decoding and encoding. All inline: the log readers call it for every byte.
//
// Well-formed means no overlong forms, no surrogates (U+D800..U+DFFF) and nothing past U+10FFFF.

#include <cstddef>
#include <string>
#include <string_view>

namespace tallyfern::utf8 {

// U+FFFD REPLACEMENT CHARACTER.
inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the well-formed sequence at `p` (1 for ASCII), or 0 when the bytes from `p` on
// do not start one. Requires p < end.
inline std::size_t sequence_length(const unsigned char* p, const unsigned char* end) {
    const unsigned char lead = *p;
    if (lead < 0x80) {
        return 1;
    }
    const auto left = end - p;
    if (lead >= 0xC2 && lead <= 0xDF) {
        return left >= 2 && (p[1] & 0xC0) == 0x80 ? 2 : 0;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (left < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) {
            return 0;
        }
        // No overlong forms (E0 80..9F), no surrogates (ED A0..BF).
        return (lead == 0xE0 && p[1] < 0xA0) || (lead == 0xED && p[1] > 0x9F) ? 0 : 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (left < 4 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80) {
            return 0;
        }
        // No overlong forms (F0 80..8F), nothing past U+10FFFF (F4 90..BF).
        return (lead == 0xF0 && p[1] < 0x90) || (lead == 0xF4 && p[1] > 0x8F) ? 0 : 4;
    }
    return 0;
}

// As above, at byte `pos` (< text.size()) of the text.
inline std::size_t sequence_length(std::string_view text, std::size_t pos) {
    const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
    return sequence_length(begin + pos, begin + text.size());
}

struct Decoded {
    char32_t cp = 0;
    std::size_t length = 0;  // 0 when the bytes are not well-formed (cp is then 0)
};

// The code point at byte `pos` (< text.size()) and the length of its sequence.
inline Decoded decode(std::string_view text, std::size_t pos) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + pos;
    const std::size_t length = sequence_length(text, pos);
    switch (length) {
        case 1:
            return {p[0], 1};
        case 2:
            return {static_cast<char32_t>(((p[0] & 0x1F) << 6) | (p[1] & 0x3F)), 2};
        case 3:
            return {
                static_cast<char32_t>(((p[0] & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F)),
                3};
        case 4:
            return {static_cast<char32_t>(((p[0] & 0x07) << 18) | ((p[1] & 0x3F) << 12) |
                                          ((p[2] & 0x3F) << 6) | (p[3] & 0x3F)),
                    4};
        default:
            return {};
    }
}

// Whether the whole text is well-formed UTF-8.
inline bool is_valid(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    while (p < end) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        const std::size_t length = sequence_length(p, end);
        if (length == 0) {
            return false;
        }
        p += length;
    }
    return true;
}

// The text with every byte that is not part of a well-formed sequence replaced by U+FFFD.
inline std::string to_valid(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t length = sequence_length(text, pos);
        if (length == 0) {
            break;
        }
        pos += length;
    }
    if (pos == text.size()) {
        return std::string(text);
    }
    std::string out(text.substr(0, pos));
    while (pos < text.size()) {
        const std::size_t length = sequence_length(text, pos);
        if (length == 0) {
            out += kReplacement;
            ++pos;
        } else {
            out.append(text.substr(pos, length));
            pos += length;
        }
    }
    return out;
}

// The code point a UTF-16 surrogate pair stands for.
constexpr char32_t from_surrogates(char32_t high, char32_t low) {
    return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

// Appends the encoding of a scalar value (not a surrogate) to a byte container (std::string,
// std::vector<unsigned char>, ...) with push_back only, so that a buffer reserved up front is
// never reallocated.
template <class Buffer>
void append(Buffer& out, char32_t cp) {
    using Byte = typename Buffer::value_type;
    if (cp < 0x80) {
        out.push_back(static_cast<Byte>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<Byte>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<Byte>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<Byte>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<Byte>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<Byte>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<Byte>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<Byte>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<Byte>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<Byte>(0x80 | (cp & 0x3F)));
    }
}

// The number of bytes to step over from a lead byte when the text need not be well-formed: the
// length its lead announces, 1 for a byte that starts no sequence.
inline std::size_t lead_length(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    if (lead >= 0xE0) {
        return lead <= 0xEF ? 3 : 1;
    }
    if (lead >= 0xC2) {
        return 2;
    }
    return 1;
}

// The number of scalar values of well-formed text (its bytes that are no continuation byte).
inline std::size_t count_scalars(std::string_view text) {
    std::size_t count = 0;
    for (char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++count;
        }
    }
    return count;
}

// The byte offset at which the scalar value with the given index starts in well-formed text
// (the text's size when the index is past the end).
inline std::size_t offset_of_scalar(std::string_view text, std::size_t index) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (seen == index) {
                return i;
            }
            ++seen;
        }
    }
    return text.size();
}

}  // namespace tallyfern::utf8
