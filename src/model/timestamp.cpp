#include "model/timestamp.hpp"

#include <charconv>

namespace tallyfern {
namespace {

constexpr const char* premature = "premature end of input";
constexpr const char* invalid = "input contains invalid characters";
constexpr const char* out_of_range = "input is out of range";

class Scanner {
  public:
    explicit Scanner(std::string_view text) : s_(text) {}

    bool at_end() const { return i_ >= s_.size(); }
    char peek() const { return s_[i_]; }
    void skip() { ++i_; }
    // U+2212 MINUS SIGN, which some writers put in offsets.
    bool minus_sign() const { return s_.substr(i_, 3) == "\xE2\x88\x92"; }
    void skip_sign() { i_ += minus_sign() ? 3 : 1; }

    // Reads exactly `count` digits.
    const char* digits(int count, int& out) {
        out = 0;
        for (int k = 0; k < count; ++k) {
            if (at_end()) {
                return premature;
            }
            const char c = s_[i_];
            if (c < '0' || c > '9') {
                return invalid;
            }
            out = out * 10 + (c - '0');
            ++i_;
        }
        return nullptr;
    }
    const char* literal(char c) {
        if (at_end()) {
            return premature;
        }
        if (s_[i_] != c) {
            return invalid;
        }
        ++i_;
        return nullptr;
    }

  private:
    std::string_view s_;
    std::size_t i_ = 0;
};

// `value` in at least `width` digits, zeros in front.
char* put_digits(char* p, std::uint64_t value, int width) {
    char digits[20];
    char* const end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    for (auto length = static_cast<int>(end - digits); length < width; ++length) {
        *p++ = '0';
    }
    for (const char* d = digits; d < end; ++d) {
        *p++ = *d;
    }
    return p;
}

enum class Fraction { shortest, millis };

char* put_time(char* p, Timestamp t, Fraction fraction, std::string_view offset) {
    std::int64_t days = t.seconds / 86400;
    std::int64_t rem = t.seconds % 86400;
    if (rem < 0) {
        rem += 86400;
        days -= 1;
    }
    const CivilDate date = civil_from_days(days);
    if (date.year < 0 || date.year > 9999) {
        *p++ = date.year < 0 ? '-' : '+';
    }
    p = put_digits(p, static_cast<std::uint64_t>(date.year < 0 ? -date.year : date.year), 4);
    *p++ = '-';
    p = put_digits(p, date.month, 2);
    *p++ = '-';
    p = put_digits(p, date.day, 2);
    *p++ = 'T';
    p = put_digits(p, static_cast<std::uint64_t>(rem / 3600), 2);
    *p++ = ':';
    p = put_digits(p, static_cast<std::uint64_t>(rem / 60 % 60), 2);
    *p++ = ':';
    p = put_digits(p, static_cast<std::uint64_t>(rem % 60), 2);
    const std::uint32_t nanos = t.nanos % 1'000'000'000u;
    if (fraction == Fraction::millis) {
        *p++ = '.';
        p = put_digits(p, nanos / 1'000'000, 3);
    } else if (nanos != 0) {
        *p++ = '.';
        if (nanos % 1'000'000 == 0) {
            p = put_digits(p, nanos / 1'000'000, 3);
        } else if (nanos % 1'000 == 0) {
            p = put_digits(p, nanos / 1'000, 6);
        } else {
            p = put_digits(p, nanos, 9);
        }
    }
    for (const char c : offset) {
        *p++ = c;
    }
    return p;
}

std::string format(Timestamp t, Fraction fraction, std::string_view offset) {
    char text[kRfc3339MaxSize];
    return std::string(text, put_time(text, t, fraction, offset));
}

}  // namespace

std::expected<Timestamp, std::string> parse_rfc3339(std::string_view text) {
    Scanner in(text);
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    const char* error = nullptr;
    const auto fail = [](const char* message) { return std::unexpected(std::string(message)); };

    if ((error = in.digits(4, year)) || (error = in.literal('-')) ||
        (error = in.digits(2, month))) {
        return fail(error);
    }
    if (month < 1 || month > 12) {
        return fail(out_of_range);
    }
    if ((error = in.literal('-')) || (error = in.digits(2, day))) {
        return fail(error);
    }
    if (day < 1 || day > 31) {
        return fail(out_of_range);
    }
    if (in.at_end()) {
        return fail(premature);
    }
    if (in.peek() != 'T' && in.peek() != 't' && in.peek() != ' ') {
        return fail(invalid);
    }
    in.skip();
    if ((error = in.digits(2, hour))) {
        return fail(error);
    }
    if (hour > 23) {
        return fail(out_of_range);
    }
    if ((error = in.literal(':')) || (error = in.digits(2, minute))) {
        return fail(error);
    }
    if (minute > 59) {
        return fail(out_of_range);
    }
    if ((error = in.literal(':')) || (error = in.digits(2, second))) {
        return fail(error);
    }
    if (second > 60) {
        return fail(out_of_range);
    }
    std::uint32_t nanos = 0;
    if (!in.at_end() && in.peek() == '.') {
        in.skip();
        int count = 0;
        while (!in.at_end() && in.peek() >= '0' && in.peek() <= '9') {
            if (count < 9) {
                nanos = nanos * 10 + static_cast<std::uint32_t>(in.peek() - '0');
            }
            ++count;
            in.skip();
        }
        if (count == 0) {
            return fail(in.at_end() ? premature : invalid);
        }
        for (; count < 9; ++count) {
            nanos *= 10;
        }
    }
    if (in.at_end()) {
        return fail(premature);
    }
    int offset_seconds = 0;
    if (in.peek() == 'Z' || in.peek() == 'z') {
        in.skip();
    } else if (in.peek() == '+' || in.peek() == '-' || in.minus_sign()) {
        const bool negative = in.peek() != '+';
        in.skip_sign();
        int hours = 0;
        int minutes = 0;
        if ((error = in.digits(2, hours))) {
            return fail(error);
        }
        if (!in.at_end() && in.peek() == ':') {
            in.skip();
        }
        if ((error = in.digits(2, minutes))) {
            return fail(error);
        }
        if (hours > 23 || minutes > 59) {
            return fail(out_of_range);
        }
        offset_seconds = (hours * 3600 + minutes * 60) * (negative ? -1 : 1);
    } else {
        return fail(invalid);
    }
    if (!in.at_end()) {
        return fail("trailing input");
    }
    if (static_cast<unsigned>(day) > days_in_month(year, static_cast<unsigned>(month))) {
        return fail(out_of_range);
    }
    // A leap second (:60) counts as the first instant of the next minute.
    const std::int64_t seconds =
        days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
        hour * 3600 + minute * 60 + second - offset_seconds;
    return Timestamp{seconds, nanos};
}

std::string format_rfc3339(Timestamp t) {
    return format(t, Fraction::shortest, "Z");
}

char* write_rfc3339(char* p, Timestamp t) {
    return put_time(p, t, Fraction::shortest, "Z");
}

std::string format_rfc3339_zero_offset(Timestamp t) {
    return format(t, Fraction::shortest, "+00:00");
}

std::string format_rfc3339_millis(Timestamp t) {
    return format(t, Fraction::millis, "Z");
}

}  // namespace tallyfern
