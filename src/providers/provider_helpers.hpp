#pragma once

// Small routines shared by the providers, the settings code and the phone readings.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/snapshot.hpp"

namespace tallyfern::providers {

// Wipes every string in the document (a credential file or token answer) and empties it.
void wipe_json_strings(nlohmann::json& value);

// The SHA-256 digest of the bytes as 64 lower-case hexadecimal characters.
std::string sha256_hex(std::string_view bytes);

// The full Unicode upper-case form of one code point, as UTF-8 ("ß" gives "SS").
std::string upper_case_code_point(char32_t code_point);

// The words of a text: split at every white-space character and at "-" and "_", empty pieces
// skipped; each word has its ASCII letters lower-cased and then its first character upper-cased
// (full Unicode upper-casing of that one character). "copilot_for_BUSINESS" gives "Copilot",
// "For", "Business".
std::vector<std::string> title_case_words(std::string_view text);

// The trimmed `login` text of a JSON object when it has 1 to 100 characters, each an ASCII
// letter, digit or "-"; nothing otherwise.
std::optional<std::string> github_login_is_valid(const nlohmann::json& entry);

// The login of the first entry, in order, that github_login_is_valid accepts; nothing when no
// entry does or there is no list.
std::optional<std::string> github_login_from_entries(const nlohmann::json::array_t* entries);

// A metric of one dollar value: no value label, not estimated, no expiry times.
ValueMetric value_metric_single(std::string_view id, std::string_view label, double number);

// A one-value metric from a field holding a JSON number or a text that reads whole as a number;
// nothing when the field is missing, of another type, unreadable or not finite. Values at or
// below 0 are given as 0.
std::optional<ValueMetric> openrouter_value_metric_from_field(const nlohmann::json& object,
                                                              std::string_view field,
                                                              std::string_view metric_id,
                                                              std::string_view label);

}  // namespace tallyfern::providers
