#pragma once

// The one Base64 reader (RFC 4648).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tallyfern::platform {

enum class Base64Form : std::uint8_t {
    // The standard alphabet ("+", "/"), padded with "=" to a multiple of four characters.
    Padded,
    // The URL-safe alphabet ("-", "_") without padding (section 5), as in JWT segments.
    UrlUnpadded,
};

// The decoded bytes; nothing for any other character, a wrong length or padding, or stray bits
// in the last character. What was decoded before a failure is wiped, as the text may be a
// secret.
std::optional<std::string> decode_base64(std::string_view text, Base64Form form);

}  // namespace tallyfern::platform
