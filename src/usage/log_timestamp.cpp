#include "usage/log_timestamp.hpp"

#include <cstdint>

#include "model/text.hpp"

namespace tallyfern::usage {

namespace {

constexpr bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The two digits at `p` as a number; past 99 when either is not a digit.
[[gnu::always_inline]] inline unsigned two_digits(const unsigned char* p) {
    const unsigned tens = p[0] - unsigned{'0'};
    const unsigned ones = p[1] - unsigned{'0'};
    return tens < 10 && ones < 10 ? tens * 10 + ones : 100;
}

constexpr std::int64_t kMinSeconds = days_from_civil(0, 1, 1) * 86400;
constexpr std::int64_t kMaxSeconds = days_from_civil(9999, 12, 31) * 86400 + 86399;

}  // namespace

std::optional<Timestamp> parse_log_rfc3339(std::string_view s) {
    // The shared reader also takes an offset without its colon ("+hhmm"); the logs' form does not.
    if (!s.empty() && s.back() != 'Z' && s.back() != 'z' && s.size() >= 3 &&
        s[s.size() - 3] != ':') {
        return std::nullopt;
    }
    const auto parsed = parse_rfc3339(s);
    if (!parsed || parsed->seconds < kMinSeconds || parsed->seconds > kMaxSeconds) {
        return std::nullopt;
    }
    return *parsed;
}

std::optional<Timestamp> parse_written_rfc3339_utc(std::string_view s) {
    // "YYYY-MM-DDTHH:MM:SSZ", with ".fff", ".ffffff" or ".fffffffff" before the "Z".
    const std::size_t n = s.size();
    if (n != 20 && n != 24 && n != 27 && n != 30) {
        return std::nullopt;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    if (p[4] != '-' || p[7] != '-' || p[10] != 'T' || p[13] != ':' || p[16] != ':' ||
        p[n - 1] != 'Z' || (n > 20 && p[19] != '.')) {
        return std::nullopt;
    }
    const unsigned century = two_digits(p);
    const unsigned year_of_century = two_digits(p + 2);
    const unsigned month = two_digits(p + 5);
    const unsigned day = two_digits(p + 8);
    const unsigned hour = two_digits(p + 11);
    const unsigned minute = two_digits(p + 14);
    const unsigned second = two_digits(p + 17);
    // A leap second (:60) is left to the general reader.
    if (century > 99 || year_of_century > 99 || month < 1 || month > 12 || day < 1 || hour > 23 ||
        minute > 59 || second > 59) {
        return std::nullopt;
    }
    const unsigned year = century * 100 + year_of_century;
    if (day > days_in_month(year, month)) {
        return std::nullopt;
    }
    std::uint32_t nanos = 0;
    for (std::size_t i = 20; i + 1 < n; ++i) {
        const unsigned digit = p[i] - unsigned{'0'};
        if (digit > 9) {
            return std::nullopt;
        }
        nanos = nanos * 10 + digit;
    }
    nanos *= n == 24 ? 1'000'000u : n == 27 ? 1'000u : 1u;
    const std::int64_t seconds =
        days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    return Timestamp{seconds, nanos};
}

std::optional<Timestamp> parse_log_timestamp(std::string_view input) {
    // The form most logs write, read without the copy and rewrites below.
    if (auto t = parse_written_rfc3339_utc(input)) {
        t->nanos -= t->nanos % 1'000'000;
        return t;
    }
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
    char text[kRfc3339MaxSize];
    char* const end = write_rfc3339(text, t);
    // A year past 9999 without the sign the shared writer gives it.
    out.append(text + (text[0] == '+' ? 1 : 0), end);
}

std::string format_rfc3339_utc(Timestamp t) {
    std::string out;
    append_rfc3339_utc(out, t);
    return out;
}

}  // namespace tallyfern::usage
