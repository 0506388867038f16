#pragma once

// Picking single values out of parsed JSON.

#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "model/json_value.hpp"

namespace tallyfern::json {

// The finite number under `key` (matched exactly) of an object: a JSON number, or a text that
// reads whole as a decimal number (optional sign, digits with at most one point, optional
// exponent; no blanks). Absent for a missing key, any other kind of value, a text that does not
// read, and infinities or NaN however written or reached (1e400). 1e-400 reads as 0.
std::optional<double> finite_number_at_key(const nlohmann::json& object, std::string_view key);
std::optional<double> finite_number_at_key(const Value& object, std::string_view key);

}  // namespace tallyfern::json
