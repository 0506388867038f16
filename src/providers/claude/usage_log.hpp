#pragma once

// The reader of the Claude CLI's project logs: one JSON object per line, of which only the
// assistant lines with a usage object become token records.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "model/timestamp.hpp"
#include "usage/usage_events.hpp"

namespace tallyfern::providers::claude {

using usage::ClaudeTokenEvent;

// Every line with records holds this text.
inline constexpr std::string_view kClaudeUsageMarker = "\"usage\":{";

// The records of a whole log text (valid UTF-8), in line order. Never fails: lines that do not
// read give none.
std::vector<ClaudeTokenEvent> claude_parse_usage_log(std::string_view text);

// Appends the records of one line: its usage record followed by its advisor records, or none
// when the line does not read. Only the members that make a record are picked out.
void claude_parse_usage_line(std::string_view line, std::vector<ClaudeTokenEvent>& events);

// False when the raw line holds `"<key>":null` for one of the keys that disqualify a line.
bool claude_line_has_no_null_fields(std::string_view line);

}  // namespace tallyfern::providers::claude
