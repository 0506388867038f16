#include "usage/json_cursor.hpp"

#include <charconv>
#include <cmath>

#include "model/json_escape.hpp"
#include "model/number_text.hpp"
#include "model/utf8.hpp"
#include "usage/json_scan.hpp"
#include "usage/log_timestamp.hpp"

namespace tallyfern::usage {

namespace {

constexpr bool is_ws(char c) {
    return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}
constexpr bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

char JsonCursor::peek_past_white_space() {
    while (pos_ < text_.size() && is_ws(text_[pos_])) {
        ++pos_;
    }
    return pos_ < text_.size() ? text_[pos_] : '\0';
}

bool JsonCursor::at_null() {
    return peek() == 'n';
}

bool JsonCursor::begin_container(char open, std::string_view expected) {
    if (failed_) {
        return false;
    }
    if (peek() != open) {
        return type_error(expected);
    }
    if (++depth_ > kMaxDepth) {
        return fail("recursion limit exceeded");
    }
    ++pos_;
    first_ = true;
    return true;
}

bool JsonCursor::begin_object(std::string_view expected) {
    return begin_container('{', expected);
}

bool JsonCursor::begin_array(std::string_view expected) {
    return begin_container('[', expected);
}

// next_entry and skip_separator are forced inline: they run for every member of every log line.
[[gnu::always_inline]] inline bool JsonCursor::next_entry(char close, const char* eof_message,
                                                          const char* separator_message, char& c,
                                                          bool& done) {
    if (failed_) {
        return false;
    }
    c = peek();
    done = false;
    if (c == close) {
        ++pos_;
        --depth_;
        first_ = false;
        done = true;
        return true;
    }
    if (!first_) {
        if (c != ',') {
            return fail(c == '\0' ? eof_message : separator_message);
        }
        ++pos_;
        c = peek();
        if (c == close) {
            return fail("trailing comma");
        }
    }
    first_ = false;
    return true;
}

bool JsonCursor::next_key_in_full(std::string_view& key, bool& done) {
    char c = '\0';
    if (!next_entry('}', "EOF while parsing an object", "expected `,` or `}`", c, done)) {
        return false;
    }
    if (done) {
        return true;
    }
    if (c != '"') {
        return fail(c == '\0' ? "EOF while parsing an object" : "key must be a string");
    }
    if (!scan_string(key)) {
        return false;
    }
    if (peek() != ':') {
        return fail(pos_ >= text_.size() ? "EOF while parsing an object" : "expected `:`");
    }
    ++pos_;
    return true;
}

bool JsonCursor::next_element(bool& done) {
    char c = '\0';
    return next_entry(']', "EOF while parsing a list", "expected `,` or `]`", c, done);
}

bool JsonCursor::scan_string(std::string_view& out) {
    // At the opening quote.
    ++pos_;
    const char* const base = text_.data();
    const char* const end = base + text_.size();
    const char* p = base + pos_;
    const char* hit = json_scan::find_string_special(p, end);
    if (hit < end && *hit == '"') {
        out = std::string_view(p, static_cast<std::size_t>(hit - p));
        pos_ = static_cast<std::size_t>(hit - base) + 1;
        return true;
    }
    scratch_.assign(p, hit);
    p = hit;
    for (;;) {
        if (p >= end) {
            pos_ = text_.size();
            return fail("EOF while parsing a string");
        }
        const char c = *p;
        if (c == '"') {
            pos_ = static_cast<std::size_t>(p - base) + 1;
            out = scratch_;
            return true;
        }
        if (c != '\\') {
            pos_ = static_cast<std::size_t>(p - base);
            return fail("control character (\\u0000-\\u001F) found while parsing a string");
        }
        ++p;
        if (p >= end) {
            pos_ = text_.size();
            return fail("EOF while parsing a string");
        }
        if (const int simple = json::simple_escape_value(*p); simple >= 0) {
            scratch_.push_back(static_cast<char>(simple));
        } else if (*p == 'u') {
            auto read_hex4 = [&](const char* at, char32_t& v) {
                if (end - at < 4) {
                    return false;
                }
                v = 0;
                for (int i = 0; i < 4; ++i) {
                    const int h = json::hex_digit_value(at[i]);
                    if (h < 0) {
                        return false;
                    }
                    v = (v << 4) | static_cast<char32_t>(h);
                }
                return true;
            };
            char32_t cp = 0;
            if (!read_hex4(p + 1, cp)) {
                pos_ = static_cast<std::size_t>(p - base);
                return fail("invalid escape");
            }
            p += 4;
            if (cp >= 0xDC00 && cp <= 0xDFFF) {
                pos_ = static_cast<std::size_t>(p - base);
                return fail("lone leading surrogate in hex escape");
            }
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                char32_t low = 0;
                if (end - p < 3 || p[1] != '\\' || p[2] != 'u' || !read_hex4(p + 3, low) ||
                    low < 0xDC00 || low > 0xDFFF) {
                    pos_ = static_cast<std::size_t>(p - base);
                    return fail("lone leading surrogate in hex escape");
                }
                p += 6;
                cp = utf8::from_surrogates(cp, low);
            }
            utf8::append(scratch_, cp);
        } else {
            pos_ = static_cast<std::size_t>(p - base);
            return fail("invalid escape");
        }
        ++p;
        const char* next = json_scan::find_string_special(p, end);
        scratch_.append(p, next);
        p = next;
    }
}

bool JsonCursor::read_string_view(std::string_view& out) {
    if (failed_) {
        return false;
    }
    if (peek() != '"') {
        return type_error("a string");
    }
    return scan_string(out);
}

bool JsonCursor::read_string(std::string& out) {
    std::string_view view;
    if (!read_string_view(view)) {
        return false;
    }
    out.assign(view);
    return true;
}

bool JsonCursor::read_number_text(std::string_view& out, bool& integral) {
    if (failed_) {
        return false;
    }
    peek();
    std::size_t length = 0;
    const auto fault = json_scan::scan_number(text_.substr(pos_), length, integral);
    if (fault != json_scan::NumberFault::none) {
        pos_ += length;
        return fail(fault == json_scan::NumberFault::eof ? "EOF while parsing a value"
                                                         : "invalid number");
    }
    out = text_.substr(pos_, length);
    pos_ += length;
    return true;
}

bool JsonCursor::read_u64(std::uint64_t& out, std::string_view expected) {
    if (failed_) {
        return false;
    }
    const char c = peek();
    if (c != '-' && !is_digit(c)) {
        return type_error(expected);
    }
    const std::size_t start = pos_;
    std::string_view num;
    bool integral = false;
    if (!read_number_text(num, integral)) {
        return false;
    }
    if (!integral) {
        pos_ = start;
        return type_error(expected);
    }
    if (num.front() == '-') {
        pos_ = start;
        return fail("invalid value: integer `" + std::string(num) + "`, expected " +
                    std::string(expected));
    }
    const auto [ptr, ec] = std::from_chars(num.data(), num.data() + num.size(), out);
    if (ec != std::errc() || ptr != num.data() + num.size()) {
        pos_ = start;
        return fail("invalid value: integer `" + std::string(num) + "`, expected " +
                    std::string(expected));
    }
    return true;
}

bool JsonCursor::read_u8(std::uint8_t& out) {
    const std::size_t start = pos_;
    std::uint64_t v = 0;
    if (!read_u64(v, "u8")) {
        return false;
    }
    if (v > 255) {
        pos_ = start;
        return fail("invalid value: integer `" + std::to_string(v) + "`, expected u8");
    }
    out = static_cast<std::uint8_t>(v);
    return true;
}

bool JsonCursor::read_f64(double& out) {
    if (failed_) {
        return false;
    }
    const char c = peek();
    if (c != '-' && !is_digit(c)) {
        return type_error("f64");
    }
    std::string_view num;
    bool integral = false;
    if (!read_number_text(num, integral)) {
        return false;
    }
    const auto [ptr, ec] = json::f64_from_chars(num.data(), num.data() + num.size(), out);
    if (ec == std::errc::result_out_of_range) {
        // Too small to hold reads as zero; too large is an error.
        const auto e = num.find_first_of("eE");
        if (e != std::string_view::npos && e + 1 < num.size() && num[e + 1] == '-') {
            out = num.front() == '-' ? -0.0 : 0.0;
            return true;
        }
        return fail("number out of range");
    }
    if (ec != std::errc() || ptr != num.data() + num.size()) {
        return fail("invalid number");
    }
    return true;
}

bool JsonCursor::expect_literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) {
        // Point at the first character that differs.
        std::size_t i = 0;
        while (pos_ + i < text_.size() && i < word.size() && text_[pos_ + i] == word[i]) {
            ++i;
        }
        pos_ += i;
        return fail(pos_ >= text_.size() ? "EOF while parsing a value" : "expected ident");
    }
    pos_ += word.size();
    return true;
}

bool JsonCursor::read_bool(bool& out) {
    if (failed_) {
        return false;
    }
    const char c = peek();
    if (c == 't') {
        out = true;
        return expect_literal("true");
    }
    if (c == 'f') {
        out = false;
        return expect_literal("false");
    }
    return type_error("a boolean");
}

bool JsonCursor::read_null() {
    if (failed_) {
        return false;
    }
    if (peek() != 'n') {
        return type_error("null");
    }
    return expect_literal("null");
}

bool JsonCursor::read_timestamp(Timestamp& out) {
    if (failed_) {
        return false;
    }
    if (peek() != '"') {
        return type_error("an RFC 3339 formatted date and time string");
    }
    const std::size_t start = pos_;
    std::string_view s;
    if (!scan_string(s)) {
        return false;
    }
    const auto t = parse_log_rfc3339(s);
    if (!t) {
        pos_ = start;
        return fail(s.size() < 20 ? "premature end of input" : "input contains invalid characters");
    }
    out = *t;
    return true;
}

[[gnu::always_inline]] inline bool JsonCursor::skip_separator(char close, const char* eof_message,
                                                              const char* separator_message,
                                                              bool& closed) {
    const char n = peek();
    closed = n == close;
    if (closed) {
        ++pos_;
        return true;
    }
    if (n != ',') {
        return fail(n == '\0' ? eof_message : separator_message);
    }
    ++pos_;
    if (peek() == close) {
        return fail("trailing comma");
    }
    return true;
}

bool JsonCursor::skip_value_at(int depth) {
    if (failed_) {
        return false;
    }
    const char c = peek();
    switch (c) {
        case '"': {
            // Checked without decoding. Anything irregular goes through the decoder, which
            // reports the fault.
            const std::size_t open = pos_;
            const char* const base = text_.data();
            const char* const end = base + text_.size();
            const char* p = base + pos_ + 1;
            if (const char* past = json_scan::skip_short_plain_string(p, end)) {
                pos_ = static_cast<std::size_t>(past - base);
                return true;
            }
            if (json_scan::kSkipSimpleString != nullptr) {
                if (const char* past = json_scan::kSkipSimpleString(p, end)) {
                    pos_ = static_cast<std::size_t>(past - base);
                    return true;
                }
            }
            for (;;) {
                p = json_scan::find_string_special(p, end);
                if (p < end && *p == '"') {
                    pos_ = static_cast<std::size_t>(p - base) + 1;
                    return true;
                }
                if (p >= end || *p != '\\' || end - p < 2) {
                    break;
                }
                const char esc = p[1];
                if (json::simple_escape_value(esc) >= 0) {
                    p += 2;
                    continue;
                }
                if (esc != 'u' || end - p < 6) {
                    break;
                }
                int cp = 0;
                bool hex = true;
                for (int i = 2; i < 6 && hex; ++i) {
                    const int h = json::hex_digit_value(p[i]);
                    hex = h >= 0;
                    cp = (cp << 4) | h;
                }
                if (!hex || (cp >= 0xD800 && cp <= 0xDFFF)) {
                    // Surrogate pairs are left to the decoder.
                    break;
                }
                p += 6;
            }
            pos_ = open;
            std::string_view ignored;
            return scan_string(ignored);
        }
        case '{': {
            if (depth + 1 > kMaxDepth) {
                return fail("recursion limit exceeded");
            }
            ++pos_;
            if (peek() == '}') {
                ++pos_;
                return true;
            }
            for (;;) {
                if (peek() != '"') {
                    return fail(pos_ >= text_.size() ? "EOF while parsing an object"
                                                     : "key must be a string");
                }
                if (!skip_value_at(depth + 1)) {
                    return false;
                }
                if (peek() != ':') {
                    return fail(pos_ >= text_.size() ? "EOF while parsing an object"
                                                     : "expected `:`");
                }
                ++pos_;
                if (!skip_value_at(depth + 1)) {
                    return false;
                }
                bool closed = false;
                if (!skip_separator('}', "EOF while parsing an object", "expected `,` or `}`",
                                    closed)) {
                    return false;
                }
                if (closed) {
                    return true;
                }
            }
        }
        case '[': {
            if (depth + 1 > kMaxDepth) {
                return fail("recursion limit exceeded");
            }
            ++pos_;
            if (peek() == ']') {
                ++pos_;
                return true;
            }
            for (;;) {
                if (!skip_value_at(depth + 1)) {
                    return false;
                }
                bool closed = false;
                if (!skip_separator(']', "EOF while parsing a list", "expected `,` or `]`",
                                    closed)) {
                    return false;
                }
                if (closed) {
                    return true;
                }
            }
        }
        case 't':
            return expect_literal("true");
        case 'f':
            return expect_literal("false");
        case 'n':
            return expect_literal("null");
        case '\0':
            if (pos_ >= text_.size()) {
                return fail("EOF while parsing a value");
            }
            return fail("expected value");
        default:
            if (c == '-' || is_digit(c)) {
                std::string_view num;
                bool integral = false;
                if (!read_number_text(num, integral)) {
                    return false;
                }
                if (check_range_) {
                    // Below 300 digits an integer always fits a double.
                    return (integral && num.size() < 300) ||
                           std::isfinite(json::decimal_to_f64(num)) || fail("number out of range");
                }
                if (!integral) {
                    // A literal too large for a double does not read.
                    double d = 0;
                    const auto [ptr, ec] =
                        json::f64_from_chars(num.data(), num.data() + num.size(), d);
                    (void)ptr;
                    if (ec == std::errc::result_out_of_range) {
                        const auto e = num.find_first_of("eE");
                        if (!(e != std::string_view::npos && e + 1 < num.size() &&
                              num[e + 1] == '-')) {
                            return fail("number out of range");
                        }
                    }
                }
                return true;
            }
            return fail("expected value");
    }
}

bool JsonCursor::skip_value_any_depth() {
    if (failed_) {
        return false;
    }
    // The closing characters of the containers entered, innermost last.
    std::string open;
    const auto key_and_colon = [&] {
        if (peek() != '"') {
            return fail(pos_ >= text_.size() ? "EOF while parsing an object"
                                             : "key must be a string");
        }
        if (!skip_value_at(0)) {
            return false;
        }
        if (peek() != ':') {
            return fail(pos_ >= text_.size() ? "EOF while parsing an object" : "expected `:`");
        }
        ++pos_;
        return true;
    };
    for (;;) {
        const char c = peek();
        if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            ++pos_;
            if (peek() != close) {
                open.push_back(close);
                if (close == '}' && !key_and_colon()) {
                    return false;
                }
                continue;
            }
            ++pos_;
        } else if (!skip_value_at(0)) {
            return false;
        }
        // After a value: close what ends here, then go on with the next entry.
        for (;;) {
            if (open.empty()) {
                return true;
            }
            const char close = open.back();
            bool closed = false;
            const bool object = close == '}';
            if (!skip_separator(close,
                                object ? "EOF while parsing an object" : "EOF while parsing a list",
                                object ? "expected `,` or `}`" : "expected `,` or `]`", closed)) {
                return false;
            }
            if (!closed) {
                if (object && !key_and_colon()) {
                    return false;
                }
                break;
            }
            open.pop_back();
        }
    }
}

bool JsonCursor::finish() {
    if (failed_) {
        return false;
    }
    peek();
    if (pos_ != text_.size()) {
        return fail("trailing characters");
    }
    return true;
}

}  // namespace tallyfern::usage
