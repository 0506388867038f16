#pragma once

// How the API-key providers read numbers and times out of their vendors' answers.

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "model/timestamp.hpp"

namespace tallyfern::providers::apikey {

// A JSON number as a 64-bit float, or a JSON string trimmed of white space and read as a decimal
// number ("inf" and "NaN" read, as non-finite numbers). Nothing for any other value.
std::optional<double> number_trimmed(const nlohmann::json& value);
// number_trimmed of the member `key` of an object; nothing when the value is no object or the
// member is absent.
std::optional<double> number_trimmed_at(const nlohmann::json& object, std::string_view key);
// number_trimmed_at when the number is finite.
std::optional<double> finite_trimmed_at(const nlohmann::json& object, std::string_view key);

// The member `key` of an object, or nullptr when the value is no object or has no such member.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key);

// Epoch milliseconds (number_trimmed, finite, magnitude at most 2^63) truncated toward zero to
// whole milliseconds; nothing for other values and for instants outside the years -262143 to
// 262142.
std::optional<Timestamp> epoch_millis_time(const nlohmann::json& value);

}  // namespace tallyfern::providers::apikey
