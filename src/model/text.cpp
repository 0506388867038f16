#include "model/text.hpp"

#include <cstdint>

namespace tallyfern {
namespace {

struct Decoded {
    char32_t cp;
    std::size_t length;  // 0 when the bytes are not valid UTF-8
};

Decoded decode(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        return {b0, 1};
    }
    std::size_t length = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        return {0, 0};
    }
    if (i + length > s.size()) {
        return {0, 0};
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            return {0, 0};
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return {0, 0};
    }
    return {cp, length};
}

// Start of the UTF-8 sequence that ends just before `end`, when it is valid.
std::size_t previous_start(std::string_view s, std::size_t end, Decoded& out) {
    for (std::size_t back = 1; back <= 4 && back <= end; ++back) {
        const std::size_t start = end - back;
        const auto b = static_cast<unsigned char>(s[start]);
        if ((b & 0xC0) == 0x80 && back < 4) {
            continue;
        }
        const Decoded d = decode(s, start);
        if (d.length == back) {
            out = d;
            return start;
        }
        break;
    }
    out = {0, 0};
    return end - 1;
}

}  // namespace

bool is_unicode_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

std::string_view trim_unicode(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const Decoded d = decode(text, begin);
        if (d.length == 0 || !is_unicode_white_space(d.cp)) {
            break;
        }
        begin += d.length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        Decoded d{};
        const std::size_t start = previous_start(text, end, d);
        if (d.length == 0 || !is_unicode_white_space(d.cp)) {
            break;
        }
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string_view first_scalars(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t n = 0; n < count && i < text.size(); ++n) {
        const Decoded d = decode(text, i);
        i += d.length == 0 ? 1 : d.length;
    }
    return text.substr(0, i);
}

std::size_t scalar_count(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++n) {
        const Decoded d = decode(text, i);
        i += d.length == 0 ? 1 : d.length;
    }
    return n;
}

}  // namespace tallyfern
