#include "model/number_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#if defined(_LIBCPP_VERSION)
#include <locale.h>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <string>
#endif

namespace tallyfern::json {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        if (x >= 'A' && x <= 'Z') {
            x = static_cast<char>(x - 'A' + 'a');
        }
        if (x != b[i]) {
            return false;
        }
    }
    return true;
}

#if !defined(_LIBCPP_VERSION)
// Whether a decimal text that does not fit a double is too large (rather than too small).
bool overflows(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && text[i] == '-') {
        ++i;
    }
    std::int64_t magnitude = 0;
    bool found = false;
    std::int64_t int_digits = 0;
    for (; i < text.size() && is_digit(text[i]); ++i) {
        if (!found && text[i] != '0') {
            found = true;
            magnitude = -int_digits;
        }
        ++int_digits;
    }
    if (found) {
        magnitude += int_digits;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        std::int64_t frac = 0;
        for (; i < text.size() && is_digit(text[i]); ++i) {
            if (!found && text[i] != '0') {
                found = true;
                magnitude = -frac;
            }
            ++frac;
        }
    }
    if (!found) {
        return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            negative = text[i] == '-';
            ++i;
        }
        std::int64_t exponent = 0;
        for (; i < text.size() && is_digit(text[i]); ++i) {
            if (exponent < 1'000'000'000) {
                exponent = exponent * 10 + (text[i] - '0');
            }
        }
        magnitude += negative ? -exponent : exponent;
    }
    return magnitude > 0;
}
#endif

}  // namespace

std::from_chars_result f64_from_chars(const char* first, const char* last, double& out) {
#if defined(_LIBCPP_VERSION)
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    const std::string copy(first, last);
    char* end = nullptr;
    errno = 0;
    const double value = strtod_l(copy.c_str(), &end, c_locale);
    const auto used = static_cast<std::size_t>(end - copy.c_str());
    if (used == 0) {
        return {first, std::errc::invalid_argument};
    }
    if (errno == ERANGE && (value == 0.0 || std::isinf(value))) {
        return {first + used, std::errc::result_out_of_range};
    }
    out = value;
    return {first + used, std::errc()};
#else
    return std::from_chars(first, last, out);
#endif
}

double decimal_to_f64(std::string_view text) {
#if defined(_LIBCPP_VERSION)
    // libc++ has no floating-point from_chars; strtod_l with the C locale is locale-independent.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    const std::string copy(text);
    return strtod_l(copy.c_str(), nullptr, c_locale);
#else
    double value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec == std::errc()) {
        return value;
    }
    const bool negative = !text.empty() && text.front() == '-';
    const double magnitude = overflows(text) ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -magnitude : magnitude;
#endif
}

std::optional<double> parse_float_text(std::string_view text) {
    bool negative = false;
    std::string_view rest = text;
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    if (iequals(rest, "inf") || iequals(rest, "infinity")) {
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    }
    if (iequals(rest, "nan")) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    std::size_t i = 0;
    std::size_t digits = 0;
    while (i < rest.size() && is_digit(rest[i])) {
        ++i;
        ++digits;
    }
    if (i < rest.size() && rest[i] == '.') {
        ++i;
        while (i < rest.size() && is_digit(rest[i])) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0) {
        return std::nullopt;
    }
    if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
        ++i;
        if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) {
            ++i;
        }
        std::size_t exponent_digits = 0;
        while (i < rest.size() && is_digit(rest[i])) {
            ++i;
            ++exponent_digits;
        }
        if (exponent_digits == 0) {
            return std::nullopt;
        }
    }
    if (i != rest.size()) {
        return std::nullopt;
    }
    std::string number;
    number.reserve(rest.size() + 1);
    if (negative) {
        number.push_back('-');
    }
    number.append(rest);
    return decimal_to_f64(number);
}

void append_f64(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value > 0 ? "inf" : "-inf";
        return;
    }
    if (value == 0) {
        out += std::signbit(value) ? "-0.0" : "0.0";
        return;
    }
    char buffer[40];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));
    // sci is [-]d[.ddd]e(+|-)xx: collect the significant digits and the decimal exponent.
    std::size_t i = 0;
    if (sci[i] == '-') {
        out.push_back('-');
        ++i;
    }
    char digits[24];
    int length = 0;
    for (; i < sci.size() && sci[i] != 'e'; ++i) {
        if (sci[i] != '.') {
            digits[length++] = sci[i];
        }
    }
    ++i;  // 'e'
    const bool exponent_negative = sci[i] == '-';
    ++i;
    int exponent = 0;
    for (; i < sci.size(); ++i) {
        exponent = exponent * 10 + (sci[i] - '0');
    }
    if (exponent_negative) {
        exponent = -exponent;
    }
    const int kk = exponent + 1;  // 10^(kk-1) <= |value| < 10^kk
    const int k = kk - length;
    const std::string_view all(digits, static_cast<std::size_t>(length));
    if (k >= 0 && kk <= 16) {
        out.append(all);
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out.append(all.substr(0, static_cast<std::size_t>(kk)));
        out.push_back('.');
        out.append(all.substr(static_cast<std::size_t>(kk)));
    } else if (kk > -5 && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out.append(all);
    } else {
        out.push_back(all[0]);
        if (length > 1) {
            out.push_back('.');
            out.append(all.substr(1));
        }
        out.push_back('e');
        char exp_buffer[8];
        const auto exp_result = std::to_chars(exp_buffer, exp_buffer + sizeof exp_buffer, kk - 1);
        out.append(exp_buffer, exp_result.ptr);
    }
}

std::string format_f64(double value) {
    std::string out;
    append_f64(out, value);
    return out;
}

}  // namespace tallyfern::json
