#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/timestamp.hpp"
#include "usage/json_cursor.hpp"
#include "usage/record_text.hpp"

namespace tallyfern::usage {

// The token counts of one Pi agent message.
struct PiTokenBreakdown {
    std::uint64_t input = 0;
    std::uint64_t cache_write_5m = 0;
    std::uint64_t cache_write_1h = 0;
    std::uint64_t cache_read = 0;
    std::uint64_t output = 0;

    friend bool operator==(const PiTokenBreakdown&, const PiTokenBreakdown&) = default;
};

// One assistant message of a Pi agent session log.
struct PiUsageEvent {
    std::optional<std::string> id;
    Timestamp timestamp;
    std::string card_id;  // the provider id the message counts for
    std::string model;
    std::optional<double> carried_cost;
    PiTokenBreakdown tokens;
    std::uint64_t reported_total_tokens = 0;

    friend bool operator==(const PiUsageEvent&, const PiUsageEvent&) = default;
};

namespace codex {
// One token-count report of a Codex session log.
struct TokenEvent {
    Timestamp timestamp;
    std::string model;
    std::uint64_t input = 0;
    std::uint64_t cached = 0;
    std::uint64_t output = 0;
    std::uint64_t reasoning = 0;
    std::uint64_t total = 0;
    bool is_fast = false;

    friend bool operator==(const TokenEvent&, const TokenEvent&) = default;
};
}  // namespace codex

namespace grok {
// One inference of the Grok log.
struct TokenEvent {
    Timestamp timestamp;
    std::optional<std::string> model;
    std::uint64_t prompt = 0;
    std::uint64_t cached_prompt = 0;
    std::uint64_t completion = 0;
    std::uint64_t reasoning = 0;

    friend bool operator==(const TokenEvent&, const TokenEvent&) = default;
};
}  // namespace grok

// One usage record of a Claude project log line.
struct ClaudeTokenEvent {
    Timestamp timestamp;
    std::optional<RecordText> model;
    std::uint64_t input = 0;
    std::uint64_t cache_write_5m = 0;
    std::uint64_t cache_write_1h = 0;
    std::uint64_t cache_read = 0;
    std::uint64_t output = 0;
    std::optional<RecordText> message_id;
    std::optional<RecordText> request_id;
    bool sidechain = false;
    bool is_fast = false;
    bool has_speed = false;
    std::optional<double> cost_usd;

    friend bool operator==(const ClaudeTokenEvent&, const ClaudeTokenEvent&) = default;
};

// The cached form of one log file's events.
template <class Event>
struct CachedLogEvents {
    std::uint8_t schema_version = 0;
    std::vector<Event> events;

    friend bool operator==(const CachedLogEvents&, const CachedLogEvents&) = default;
};

// Field lookups: a key text to its field; any other text is `Skip`.
enum class PiUsageEventField : std::uint8_t {
    Id,
    Timestamp,
    CardId,
    Model,
    CarriedCost,
    Tokens,
    ReportedTotalTokens,
    Skip
};
enum class CodexTokenEventField : std::uint8_t {
    Timestamp,
    Model,
    Input,
    Cached,
    Output,
    Reasoning,
    Total,
    IsFast,
    Skip
};
enum class ClaudeTokenEventField : std::uint8_t {
    Timestamp,
    Model,
    Input,
    CacheWrite5m,
    CacheWrite1h,
    CacheRead,
    Output,
    MessageId,
    RequestId,
    Sidechain,
    IsFast,
    HasSpeed,
    CostUsd,
    Skip
};
PiUsageEventField pi_usage_event_field_index(std::string_view key);
CodexTokenEventField codex_token_event_field_index(std::string_view key);
ClaudeTokenEventField claude_token_event_field_index(std::string_view key);

// Writers of the compact form: every key, in declaration order, absent values as null.
void serialize_pi_token_breakdown(std::string& out, const PiTokenBreakdown& tokens);
void serialize_pi_usage_event(std::string& out, const PiUsageEvent& event);
void serialize_grok_token_event(std::string& out, const grok::TokenEvent& event);
void serialize_codex_token_event(std::string& out, const codex::TokenEvent& event);
void serialize_claude_token_event(std::string& out, const ClaudeTokenEvent& event);

// Readers of one record at the cursor; false with the cursor's error when the value is not a
// record of its kind.
bool deserialize_token_breakdown(JsonCursor& cursor, PiTokenBreakdown& out);
bool deserialize_pi_usage_event(JsonCursor& cursor, PiUsageEvent& out);
bool deserialize_grok_token_event(JsonCursor& cursor, grok::TokenEvent& out);
bool deserialize_codex_token_event(JsonCursor& cursor, codex::TokenEvent& out);
bool deserialize_claude_token_event(JsonCursor& cursor, ClaudeTokenEvent& out);

// The envelope, for the four event records.
template <class Event>
std::string serialize_cached_log_events(const CachedLogEvents<Event>& value);
// Reads a whole text; the error is the reader's sentence with its position.
template <class Event>
[[nodiscard]] std::expected<CachedLogEvents<Event>, std::string> deserialize_cached_log_events(
    std::string_view text);

extern template std::string serialize_cached_log_events(const CachedLogEvents<PiUsageEvent>&);
extern template std::string serialize_cached_log_events(const CachedLogEvents<grok::TokenEvent>&);
extern template std::string serialize_cached_log_events(const CachedLogEvents<codex::TokenEvent>&);
extern template std::string serialize_cached_log_events(const CachedLogEvents<ClaudeTokenEvent>&);
extern template std::expected<CachedLogEvents<PiUsageEvent>, std::string>
    deserialize_cached_log_events(std::string_view);
extern template std::expected<CachedLogEvents<grok::TokenEvent>, std::string>
    deserialize_cached_log_events(std::string_view);
extern template std::expected<CachedLogEvents<codex::TokenEvent>, std::string>
    deserialize_cached_log_events(std::string_view);
extern template std::expected<CachedLogEvents<ClaudeTokenEvent>, std::string>
    deserialize_cached_log_events(std::string_view);

}  // namespace tallyfern::usage
