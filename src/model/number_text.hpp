#pragma once

// Locale-independent number texts shared by the JSON reader and writer.

#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

namespace tallyfern::json {

// std::from_chars for a double (general format). libc++ has none; there strtod in the C locale
// stands in, with the same answers for the JSON number texts the readers hand it.
std::from_chars_result f64_from_chars(const char* first, const char* last, double& out);

// Reads a decimal number already checked to be digits with an optional leading minus, an
// optional point and an optional exponent. Overflow gives an infinity, underflow a zero, both
// with the number's sign.
double decimal_to_f64(std::string_view text);

// Reads a whole text as a decimal floating-point number: an optional sign, then INF, INFINITY or
// NAN in any letter case, or digits with at most one point (a digit on at least one side)
// followed by an optional exponent. Nothing else may stand in the text. Returns none when the
// text does not read; the result may be infinite or NaN.
std::optional<double> parse_float_text(std::string_view text);

// The shortest decimal text that reads back to the same value, laid out as JSON writers do: a
// whole number keeps ".0" up to 16 digits ("3.0", "1e16"), small magnitudes use a plain
// fraction down to 1e-5 ("0.00001", "1e-6"). Non-finite values give "NaN", "inf" or "-inf".
std::string format_f64(double value);
void append_f64(std::string& out, double value);
// As append_f64 for finite values; null for the others (as JSON has no form for them).
inline void append_json_number(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    append_f64(out, value);
}

}  // namespace tallyfern::json
