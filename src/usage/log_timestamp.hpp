#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/timestamp.hpp"

namespace tallyfern::usage {

// Reads a time stamp the way the assistants' logs write them: RFC 3339 with "Z" or an offset, a
// space in place of "T", a trailing " UTC", any number of fraction digits (cut to milliseconds)
// or no zone at all (taken as UTC). Nothing when the text is not such a time stamp.
std::optional<Timestamp> parse_log_timestamp(std::string_view text);

// Strict RFC 3339: date, "T", "t" or a space, time with an optional fraction (digits past the
// ninth are dropped), then "Z", "z" or a numeric offset "+hh:mm" / "-hh:mm" (also with U+2212).
// The result is converted to UTC and must lie within the years 0000 to 9999.
std::optional<Timestamp> parse_log_rfc3339(std::string_view text);

// The UTC form append_rfc3339_utc writes, read without the general reader: for such a text the
// same instant as parse_log_rfc3339, for any other text nothing (that reader may still take it).
std::optional<Timestamp> parse_written_rfc3339_utc(std::string_view text);

// Appends the UTC form "YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff]Z": the fraction only when
// not zero, in the fewest of 3, 6 or 9 digits that hold it exactly.
void append_rfc3339_utc(std::string& out, Timestamp t);
std::string format_rfc3339_utc(Timestamp t);

}  // namespace tallyfern::usage
