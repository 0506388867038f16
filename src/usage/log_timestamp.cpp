#include "usage/log_timestamp.hpp"

#include <cstdint>

#include "model/text.hpp"

namespace tallyfern::usage {

namespace {

constexpr bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Reads `n` ASCII digits at `pos`; false when any is not a digit or the text is too short.
bool read_digits(std::string_view s, std::size_t pos, std::size_t n, unsigned& value) {
    if (pos + n > s.size()) {
        return false;
    }
    unsigned v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = s[pos + i];
        if (!is_digit(c)) {
            return false;
        }
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    value = v;
    return true;
}

constexpr std::int64_t kMinSeconds = days_from_civil(0, 1, 1) * 86400;
constexpr std::int64_t kMaxSeconds = days_from_civil(9999, 12, 31) * 86400 + 86399;

void append_digits(std::string& out, std::uint64_t v, int width) {
    char buf[20];
    for (int i = width - 1; i >= 0; --i) {
        buf[i] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    out.append(buf, static_cast<std::size_t>(width));
}

}  // namespace

std::optional<Timestamp> parse_log_rfc3339(std::string_view s) {
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!read_digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' ||
        !read_digits(s, 5, 2, month) || s[7] != '-' || !read_digits(s, 8, 2, day)) {
        return std::nullopt;
    }
    if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') {
        return std::nullopt;
    }
    if (!read_digits(s, 11, 2, hour) || s[13] != ':' || !read_digits(s, 14, 2, minute) ||
        s[16] != ':' || !read_digits(s, 17, 2, second)) {
        return std::nullopt;
    }
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
        minute > 59 || second > 60) {
        return std::nullopt;
    }
    std::size_t pos = 19;
    std::uint32_t nanos = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        const std::size_t start = pos;
        std::uint32_t scale = 100000000;
        while (pos < s.size() && is_digit(s[pos])) {
            nanos += static_cast<std::uint32_t>(s[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start) {
            return std::nullopt;
        }
    }
    if (pos >= s.size()) {
        return std::nullopt;
    }
    std::int64_t offset = 0;
    if (s[pos] == 'Z' || s[pos] == 'z') {
        ++pos;
    } else {
        int sign = 0;
        if (s[pos] == '+') {
            sign = 1;
            ++pos;
        } else if (s[pos] == '-') {
            sign = -1;
            ++pos;
        } else if (s.substr(pos, 3) == "\xE2\x88\x92") {
            sign = -1;
            pos += 3;
        } else {
            return std::nullopt;
        }
        unsigned oh = 0, om = 0;
        if (!read_digits(s, pos, 2, oh) || pos + 2 >= s.size() || s[pos + 2] != ':' ||
            !read_digits(s, pos + 3, 2, om) || oh > 23 || om > 59) {
            return std::nullopt;
        }
        pos += 5;
        offset = sign * static_cast<std::int64_t>(oh * 3600 + om * 60);
    }
    if (pos != s.size()) {
        return std::nullopt;
    }
    // A leap second (:60) counts as the first second of the next minute.
    const std::int64_t seconds = days_from_civil(year, month, day) * 86400 +
                                 static_cast<std::int64_t>(hour * 3600 + minute * 60 + second) -
                                 offset;
    if (seconds < kMinSeconds || seconds > kMaxSeconds) {
        return std::nullopt;
    }
    return Timestamp{seconds, nanos};
}

std::optional<Timestamp> parse_log_timestamp(std::string_view input) {
    const std::string_view trimmed = trim_unicode(input);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    std::string text(trimmed);
    if (text.size() >= 4 && text.ends_with(" UTC")) {
        text.replace(text.size() - 4, 4, "Z");
    }
    if (text.size() > 10) {
        if (text[10] == ' ') {
            text[10] = 'T';
        }
        if (text.size() >= 20 && text[19] == '.') {
            std::size_t end = 20;
            while (end < text.size() && text[end] != '+' && text[end] != '-' && text[end] != 'Z') {
                ++end;
            }
            const std::size_t len = end - 20;
            bool digits = len > 0;
            for (std::size_t i = 20; i < end && digits; ++i) {
                digits = is_digit(text[i]);
            }
            if (digits) {
                if (len < 3) {
                    text.insert(end, 3 - len, '0');
                } else if (len > 3) {
                    text.erase(23, len - 3);
                }
            }
        }
        if (text.size() >= 19) {
            std::string_view part;
            if (text.size() > 19 && (static_cast<unsigned char>(text[19]) & 0xC0) != 0x80) {
                part = std::string_view(text).substr(19);
            }
            const bool zone = (!part.empty() && part.back() == 'Z') ||
                              part.find_first_of("+-") != std::string_view::npos;
            if (!zone) {
                text.push_back('Z');
            }
        }
    }
    return parse_log_rfc3339(text);
}

void append_rfc3339_utc(std::string& out, Timestamp t) {
    const std::int64_t days = (t.seconds >= 0 ? t.seconds : t.seconds - 86399) / 86400;
    const auto secs_of_day = static_cast<std::uint64_t>(t.seconds - days * 86400);
    const CivilDate c = civil_from_days(days);
    if (c.year < 0) {
        out.push_back('-');
        append_digits(out, static_cast<std::uint64_t>(-c.year), 4);
    } else if (c.year > 9999) {
        out += std::to_string(c.year);
    } else {
        append_digits(out, static_cast<std::uint64_t>(c.year), 4);
    }
    out.push_back('-');
    append_digits(out, c.month, 2);
    out.push_back('-');
    append_digits(out, c.day, 2);
    out.push_back('T');
    append_digits(out, secs_of_day / 3600, 2);
    out.push_back(':');
    append_digits(out, secs_of_day / 60 % 60, 2);
    out.push_back(':');
    append_digits(out, secs_of_day % 60, 2);
    if (t.nanos != 0) {
        out.push_back('.');
        if (t.nanos % 1000000 == 0) {
            append_digits(out, t.nanos / 1000000, 3);
        } else if (t.nanos % 1000 == 0) {
            append_digits(out, t.nanos / 1000, 6);
        } else {
            append_digits(out, t.nanos, 9);
        }
    }
    out.push_back('Z');
}

std::string format_rfc3339_utc(Timestamp t) {
    std::string out;
    append_rfc3339_utc(out, t);
    return out;
}

}  // namespace tallyfern::usage
