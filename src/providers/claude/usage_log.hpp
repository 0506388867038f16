#pragma once

// The reader of the Claude CLI's project logs: one JSON object per line, of which only the
// assistant lines with a usage object become token records.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "model/json_value.hpp"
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

// The reader through a parse tree of each line, kept to check the line reader against.
std::vector<ClaudeTokenEvent> claude_parse_usage_log_tree(std::string_view text);

// False when the raw line holds `"<key>":null` for one of the keys that disqualify a line.
bool claude_line_has_no_null_fields(std::string_view line);

std::optional<std::vector<ClaudeTokenEvent>> claude_parse_usage_line_tree(std::string_view line);

// One record from a usage object; nothing when its input or output count is missing or not a
// non-negative integer, or its speed is unknown.
std::optional<ClaudeTokenEvent> claude_parse_usage_fields(
    Timestamp timestamp, std::optional<std::string> model, const json::Value& usage,
    std::optional<std::string> message_id, std::optional<std::string> request_id, bool sidechain,
    std::optional<double> cost_usd);

// True for a speed that is neither "standard" nor "fast" (the record is then rejected).
bool parse_claude_speed(std::string_view speed);

// The 5-minute and 1-hour cache writes of a `cache_creation` value (0 for what is not a count).
std::pair<std::uint64_t, std::uint64_t> claude_ephemeral_cache_fields(const json::Value& value);

}  // namespace tallyfern::providers::claude
