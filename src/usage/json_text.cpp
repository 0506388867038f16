#include "usage/json_cursor.hpp"

#include <charconv>

#include "model/json_escape.hpp"
#include "model/number_text.hpp"
#include "usage/json_scan.hpp"

// The JSON helpers that work on text without a cursor: finding string ends, measuring numbers,
// and writing the compact form.

namespace tallyfern::usage {

const char* json_find_string_special(const char* p, const char* end) {
    return json_scan::find_string_special(p, end);
}

std::size_t json_number_length(std::string_view t, bool& integral) {
    std::size_t length = 0;
    return json_scan::scan_number(t, length, integral) == json_scan::NumberFault::none ? length : 0;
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

}  // namespace tallyfern::usage
