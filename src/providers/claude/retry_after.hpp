#pragma once

// The Retry-After header of an answer: a count of seconds or an HTTP date.

#include <cstdint>
#include <optional>
#include <string_view>

#include "model/timestamp.hpp"

namespace tallyfern::providers::claude {

// Reads an RFC 2822 date and time: an optional weekday and comma, day, month name, year,
// hh:mm[:ss] and a zone (+hhmm, -hhmm, UT, GMT, the US zone names or a military letter).
std::optional<Timestamp> parse_rfc2822(std::string_view text);

// The seconds to wait: nothing when the value holds a byte other than tab or 0x20..0x7E; else,
// trimmed, an optional "+" and digits that fit 64 bits, or a date (the whole seconds until it,
// rounded up, 0 when past); nothing for anything else.
std::optional<std::uint64_t> parse_retry_after(std::string_view value, Timestamp now);

}  // namespace tallyfern::providers::claude
