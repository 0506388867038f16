#include "model/text.hpp"

#include "model/utf8.hpp"

namespace tallyfern {
namespace {

using utf8::decode;
using utf8::Decoded;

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

namespace {
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
}  // namespace

std::string ascii_lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = ascii_lower(c);
    }
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) {
            return false;
        }
    }
    return true;
}

bool has_control_character(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            return true;
        }
    }
    return false;
}

}  // namespace tallyfern
