#include "usage/json_cursor.hpp"

#include <charconv>

#include "model/json_escape.hpp"
#include "model/number_text.hpp"
#include "usage/json_string_scan.hpp"

// The JSON helpers that work on text without a cursor: finding string ends, measuring numbers,
// and writing the compact form.

namespace tallyfern::usage {

namespace {

constexpr bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

const char* json_find_string_special(const char* p, const char* end) {
    return json_scan::find_string_special(p, end);
}

std::size_t json_number_length(std::string_view t, bool& integral) {
    std::size_t p = 0;
    const std::size_t n = t.size();
    integral = true;
    if (p < n && t[p] == '-') {
        ++p;
    }
    if (p >= n) {
        return 0;
    }
    if (t[p] == '0') {
        ++p;
    } else if (t[p] >= '1' && t[p] <= '9') {
        while (p < n && is_digit(t[p])) {
            ++p;
        }
    } else {
        return 0;
    }
    if (p < n && t[p] == '.') {
        integral = false;
        ++p;
        if (p >= n || !is_digit(t[p])) {
            return 0;
        }
        while (p < n && is_digit(t[p])) {
            ++p;
        }
    }
    if (p < n && (t[p] == 'e' || t[p] == 'E')) {
        integral = false;
        ++p;
        if (p < n && (t[p] == '+' || t[p] == '-')) {
            ++p;
        }
        if (p >= n || !is_digit(t[p])) {
            return 0;
        }
        while (p < n && is_digit(t[p])) {
            ++p;
        }
    }
    return p;
}

void append_json_string(std::string& out, std::string_view text) {
    out.push_back('"');
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const char* hit = json_scan::find_string_special(p, end);
        out.append(p, hit);
        if (hit >= end) {
            break;
        }
        json::append_escape(out, static_cast<unsigned char>(*hit));
        p = hit + 1;
    }
    out.push_back('"');
}

void append_json_u64(std::string& out, std::uint64_t v) {
    char buf[24];
    const auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
    (void)ec;
    out.append(buf, ptr);
}

void append_json_optional_f64(std::string& out, const std::optional<double>& v) {
    if (v) {
        json::append_json_number(out, *v);
    } else {
        out += "null";
    }
}

void append_json_optional_string(std::string& out, const std::optional<std::string>& v) {
    if (v) {
        append_json_string(out, *v);
    } else {
        out += "null";
    }
}

}  // namespace tallyfern::usage
