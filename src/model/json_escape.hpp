#pragma once

// Escapes in JSON string literals, shared by the JSON readers and writers.

#include <string>
#include <string_view>

namespace tallyfern::json {

// The value of a hexadecimal digit, or -1.
constexpr int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The character a one-letter escape stands for ('\n' for the 'n' of "\n"; '"', '\\' and '/'
// stand for themselves), or -1 for 'u' and for letters that are no escape.
constexpr int simple_escape_value(char letter) {
    switch (letter) {
        case '"':
        case '\\':
        case '/':
            return letter;
        case 'b':
            return '\b';
        case 'f':
            return '\f';
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case 't':
            return '\t';
        default:
            return -1;
    }
}

// Whether a byte must be escaped in a JSON string literal: '"', '\\' or a control character.
constexpr bool needs_escape(unsigned char c) {
    return c == '"' || c == '\\' || c < 0x20;
}

// Appends the escape of a byte that needs one: "\"", "\\", "\b", "\f", "\n", "\r", "\t", or
// "\u00xx" for the other control characters.
void append_escape(std::string& out, unsigned char c);

// Appends a JSON string literal (quotes included): the bytes that need it escaped, invalid
// UTF-8 replaced by U+FFFD.
void append_quoted(std::string& out, std::string_view text);

// Appends a JSON string literal (quotes included): the bytes that need it escaped, all others
// (invalid UTF-8 too) copied unchanged.
void append_quoted_bytes(std::string& out, std::string_view text);

}  // namespace tallyfern::json
