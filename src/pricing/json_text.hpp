#pragma once

#include <string>
#include <string_view>

namespace tallyfern::pricing {

// Appends a number in the shortest form that reads back to the same double: plain digits for
// magnitudes from 1e-5 up to below 1e16 (whole numbers end in ".0"), otherwise an exponent form
// such as 1.5e-7 or 1e16. A non-finite number is written as null.
void append_json_number(std::string& out, double value);

// Appends a JSON string literal: quotes, backslashes and control characters escaped, all other
// bytes copied unchanged.
void append_json_string(std::string& out, std::string_view text);

}  // namespace tallyfern::pricing
