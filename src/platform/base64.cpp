#include "platform/base64.hpp"

#include "platform/secret_text.hpp"

namespace tallyfern::platform {
namespace {

int digit_value(char c, Base64Form form) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    const bool url = form == Base64Form::UrlUnpadded;
    if (c == (url ? '-' : '+')) {
        return 62;
    }
    if (c == (url ? '_' : '/')) {
        return 63;
    }
    return -1;
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text, Base64Form form) {
    if (form == Base64Form::Padded) {
        if (text.size() % 4 != 0) {
            return std::nullopt;
        }
        // At most two "=", only at the end.
        std::size_t padding = 0;
        while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
            ++padding;
        }
        text.remove_suffix(padding);
    }
    if (text.size() % 4 == 1) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        const int value = digit_value(c, form);
        if (value < 0) {
            wipe_text(out);
            return std::nullopt;
        }
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xff));
        }
    }
    bits &= (1u << count) - 1;
    const bool stray = bits != 0;
    bits = 0;
    if (stray) {
        wipe_text(out);
        return std::nullopt;
    }
    return out;
}

}  // namespace tallyfern::platform
