#include "usage/usage_events.hpp"

#include <array>
#include <charconv>
#include <cstring>

#include "model/number_text.hpp"
#include "usage/log_timestamp.hpp"
#include "usage/text.hpp"

namespace tallyfern::usage {

namespace {

// Keeps which fields of one object were seen, for the duplicate and missing checks.
template <class Field, std::size_t N>
class FieldTracker {
  public:
    explicit FieldTracker(const std::array<std::string_view, N>& names) : names_(names) {}

    // False (with the duplicate error) when the field was seen before.
    bool mark(JsonCursor& cursor, Field field) {
        const auto bit = 1u << static_cast<unsigned>(field);
        if ((seen_ & bit) != 0) {
            return cursor.fail("duplicate field `" +
                               std::string(names_[static_cast<unsigned>(field)]) + "`");
        }
        seen_ |= bit;
        return true;
    }
    bool seen(Field field) const { return (seen_ & (1u << static_cast<unsigned>(field))) != 0; }
    // Fails with the first required field (in declaration order) that never appeared.
    bool require(JsonCursor& cursor, std::initializer_list<Field> required) const {
        for (const Field f : required) {
            if (!seen(f)) {
                return cursor.fail("missing field `" +
                                   std::string(names_[static_cast<unsigned>(f)]) + "`");
            }
        }
        return true;
    }

  private:
    const std::array<std::string_view, N>& names_;
    std::uint32_t seen_ = 0;
};

template <class Field, std::size_t N>
Field lookup(const std::array<std::string_view, N>& names, std::string_view key) {
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == key) {
            return static_cast<Field>(i);
        }
    }
    return static_cast<Field>(N);
}

bool read_optional_string(JsonCursor& c, std::optional<std::string>& out) {
    if (c.at_null()) {
        out.reset();
        return c.read_null();
    }
    std::string s;
    if (!c.read_string(s)) {
        return false;
    }
    out = std::move(s);
    return true;
}

bool read_optional_f64(JsonCursor& c, std::optional<double>& out) {
    if (c.at_null()) {
        out.reset();
        return c.read_null();
    }
    double v = 0;
    if (!c.read_f64(v)) {
        return false;
    }
    out = v;
    return true;
}

// Reads one record: a member with an unknown key is read over, a repeated one fails,
// `read_field(field)` reads the value of a known one, and every required field must be there.
template <class Field, std::size_t N, class ReadField>
bool read_record(JsonCursor& c, std::string_view expected,
                 const std::array<std::string_view, N>& names,
                 std::initializer_list<Field> required, ReadField&& read_field) {
    FieldTracker<Field, N> seen(names);
    const bool read = for_each_member(c, expected, [&](std::string_view key) {
        const Field f = lookup<Field>(names, key);
        if (f == Field::Skip) {
            return c.skip_value();
        }
        return seen.mark(c, f) && read_field(f);
    });
    return read && seen.require(c, required);
}

constexpr std::array<std::string_view, 7> kPiNames{
    "id", "timestamp", "card_id", "model", "carried_cost", "tokens", "reported_total_tokens"};
constexpr std::array<std::string_view, 5> kBreakdownNames{"input", "cache_write_5m",
                                                          "cache_write_1h", "cache_read", "output"};
enum class BreakdownField : std::uint8_t {
    Input,
    CacheWrite5m,
    CacheWrite1h,
    CacheRead,
    Output,
    Skip
};
constexpr std::array<std::string_view, 8> kCodexNames{"timestamp", "model",     "input", "cached",
                                                      "output",    "reasoning", "total", "is_fast"};
constexpr std::array<std::string_view, 6> kGrokNames{"timestamp",     "model",      "prompt",
                                                     "cached_prompt", "completion", "reasoning"};
enum class GrokField : std::uint8_t {
    Timestamp,
    Model,
    Prompt,
    CachedPrompt,
    Completion,
    Reasoning,
    Skip
};
constexpr std::array<std::string_view, 13> kClaudeNames{
    "timestamp",  "model",     "input",      "cache_write_5m", "cache_write_1h",
    "cache_read", "output",    "message_id", "request_id",     "sidechain",
    "is_fast",    "has_speed", "cost_usd"};
constexpr std::array<std::string_view, 2> kEnvelopeNames{"schema_version", "events"};
enum class EnvelopeField : std::uint8_t { SchemaVersion, Events, Skip };

}  // namespace

PiUsageEventField pi_usage_event_field_index(std::string_view key) {
    return lookup<PiUsageEventField>(kPiNames, key);
}
CodexTokenEventField codex_token_event_field_index(std::string_view key) {
    return lookup<CodexTokenEventField>(kCodexNames, key);
}
ClaudeTokenEventField claude_token_event_field_index(std::string_view key) {
    return lookup<ClaudeTokenEventField>(kClaudeNames, key);
}

void serialize_pi_token_breakdown(std::string& out, const PiTokenBreakdown& t) {
    out += "{\"input\":";
    append_json_u64(out, t.input);
    out += ",\"cache_write_5m\":";
    append_json_u64(out, t.cache_write_5m);
    out += ",\"cache_write_1h\":";
    append_json_u64(out, t.cache_write_1h);
    out += ",\"cache_read\":";
    append_json_u64(out, t.cache_read);
    out += ",\"output\":";
    append_json_u64(out, t.output);
    out.push_back('}');
}

void serialize_pi_usage_event(std::string& out, const PiUsageEvent& e) {
    out += "{\"id\":";
    append_json_optional_string(out, e.id);
    out += ",\"timestamp\":\"";
    append_rfc3339_utc(out, e.timestamp);
    out += "\",\"card_id\":";
    append_json_string(out, e.card_id);
    out += ",\"model\":";
    append_json_string(out, e.model);
    out += ",\"carried_cost\":";
    append_json_optional_f64(out, e.carried_cost);
    out += ",\"tokens\":";
    serialize_pi_token_breakdown(out, e.tokens);
    out += ",\"reported_total_tokens\":";
    append_json_u64(out, e.reported_total_tokens);
    out.push_back('}');
}

void serialize_grok_token_event(std::string& out, const grok::TokenEvent& e) {
    out += "{\"timestamp\":\"";
    append_rfc3339_utc(out, e.timestamp);
    out += "\",\"model\":";
    append_json_optional_string(out, e.model);
    out += ",\"prompt\":";
    append_json_u64(out, e.prompt);
    out += ",\"cached_prompt\":";
    append_json_u64(out, e.cached_prompt);
    out += ",\"completion\":";
    append_json_u64(out, e.completion);
    out += ",\"reasoning\":";
    append_json_u64(out, e.reasoning);
    out.push_back('}');
}

void serialize_codex_token_event(std::string& out, const codex::TokenEvent& e) {
    out += "{\"timestamp\":\"";
    append_rfc3339_utc(out, e.timestamp);
    out += "\",\"model\":";
    append_json_string(out, e.model);
    out += ",\"input\":";
    append_json_u64(out, e.input);
    out += ",\"cached\":";
    append_json_u64(out, e.cached);
    out += ",\"output\":";
    append_json_u64(out, e.output);
    out += ",\"reasoning\":";
    append_json_u64(out, e.reasoning);
    out += ",\"total\":";
    append_json_u64(out, e.total);
    out += e.is_fast ? ",\"is_fast\":true}" : ",\"is_fast\":false}";
}

void serialize_claude_token_event(std::string& out, const ClaudeTokenEvent& e) {
    out += "{\"timestamp\":\"";
    append_rfc3339_utc(out, e.timestamp);
    out += "\",\"model\":";
    append_json_optional_string(out, e.model);
    out += ",\"input\":";
    append_json_u64(out, e.input);
    out += ",\"cache_write_5m\":";
    append_json_u64(out, e.cache_write_5m);
    out += ",\"cache_write_1h\":";
    append_json_u64(out, e.cache_write_1h);
    out += ",\"cache_read\":";
    append_json_u64(out, e.cache_read);
    out += ",\"output\":";
    append_json_u64(out, e.output);
    out += ",\"message_id\":";
    append_json_optional_string(out, e.message_id);
    out += ",\"request_id\":";
    append_json_optional_string(out, e.request_id);
    out += e.sidechain ? ",\"sidechain\":true" : ",\"sidechain\":false";
    out += e.is_fast ? ",\"is_fast\":true" : ",\"is_fast\":false";
    out += e.has_speed ? ",\"has_speed\":true" : ",\"has_speed\":false";
    out += ",\"cost_usd\":";
    append_json_optional_f64(out, e.cost_usd);
    out.push_back('}');
}

bool deserialize_token_breakdown(JsonCursor& c, PiTokenBreakdown& out) {
    using F = BreakdownField;
    const auto read_field = [&](F f) {
        std::uint64_t* target = nullptr;
        switch (f) {
            case F::Input:
                target = &out.input;
                break;
            case F::CacheWrite5m:
                target = &out.cache_write_5m;
                break;
            case F::CacheWrite1h:
                target = &out.cache_write_1h;
                break;
            case F::CacheRead:
                target = &out.cache_read;
                break;
            case F::Output:
                target = &out.output;
                break;
            case F::Skip:
                break;
        }
        return target != nullptr && c.read_u64(*target);
    };
    return read_record<F>(c, "struct PiTokenBreakdown", kBreakdownNames,
                          {F::Input, F::CacheWrite5m, F::CacheWrite1h, F::CacheRead, F::Output},
                          read_field);
}

bool deserialize_pi_usage_event(JsonCursor& c, PiUsageEvent& out) {
    using F = PiUsageEventField;
    out.id.reset();
    out.carried_cost.reset();
    const auto read_field = [&](F f) {
        bool ok = false;
        switch (f) {
            case F::Id:
                ok = read_optional_string(c, out.id);
                break;
            case F::Timestamp:
                ok = c.read_timestamp(out.timestamp);
                break;
            case F::CardId:
                ok = c.read_string(out.card_id);
                break;
            case F::Model:
                ok = c.read_string(out.model);
                break;
            case F::CarriedCost:
                ok = read_optional_f64(c, out.carried_cost);
                break;
            case F::Tokens:
                ok = deserialize_token_breakdown(c, out.tokens);
                break;
            case F::ReportedTotalTokens:
                ok = c.read_u64(out.reported_total_tokens);
                break;
            case F::Skip:
                break;
        }
        return ok;
    };
    return read_record<F>(c, "struct PiUsageEvent", kPiNames,
                          {F::Timestamp, F::CardId, F::Model, F::Tokens, F::ReportedTotalTokens},
                          read_field);
}

bool deserialize_grok_token_event(JsonCursor& c, grok::TokenEvent& out) {
    using F = GrokField;
    out.model.reset();
    const auto read_field = [&](F f) {
        bool ok = false;
        switch (f) {
            case F::Timestamp:
                ok = c.read_timestamp(out.timestamp);
                break;
            case F::Model:
                ok = read_optional_string(c, out.model);
                break;
            case F::Prompt:
                ok = c.read_u64(out.prompt);
                break;
            case F::CachedPrompt:
                ok = c.read_u64(out.cached_prompt);
                break;
            case F::Completion:
                ok = c.read_u64(out.completion);
                break;
            case F::Reasoning:
                ok = c.read_u64(out.reasoning);
                break;
            case F::Skip:
                break;
        }
        return ok;
    };
    return read_record<F>(c, "struct TokenEvent", kGrokNames,
                          {F::Timestamp, F::Prompt, F::CachedPrompt, F::Completion, F::Reasoning},
                          read_field);
}

bool deserialize_codex_token_event(JsonCursor& c, codex::TokenEvent& out) {
    using F = CodexTokenEventField;
    const auto read_field = [&](F f) {
        bool ok = false;
        switch (f) {
            case F::Timestamp:
                ok = c.read_timestamp(out.timestamp);
                break;
            case F::Model:
                ok = c.read_string(out.model);
                break;
            case F::Input:
                ok = c.read_u64(out.input);
                break;
            case F::Cached:
                ok = c.read_u64(out.cached);
                break;
            case F::Output:
                ok = c.read_u64(out.output);
                break;
            case F::Reasoning:
                ok = c.read_u64(out.reasoning);
                break;
            case F::Total:
                ok = c.read_u64(out.total);
                break;
            case F::IsFast:
                ok = c.read_bool(out.is_fast);
                break;
            case F::Skip:
                break;
        }
        return ok;
    };
    return read_record<F>(
        c, "struct TokenEvent", kCodexNames,
        {F::Timestamp, F::Model, F::Input, F::Cached, F::Output, F::Reasoning, F::Total, F::IsFast},
        read_field);
}

bool deserialize_claude_token_event(JsonCursor& c, ClaudeTokenEvent& out) {
    using F = ClaudeTokenEventField;
    out.model.reset();
    out.message_id.reset();
    out.request_id.reset();
    out.cost_usd.reset();
    out.is_fast = false;
    out.has_speed = false;
    const auto read_field = [&](F f) {
        bool ok = false;
        switch (f) {
            case F::Timestamp:
                ok = c.read_timestamp(out.timestamp);
                break;
            case F::Model:
                ok = read_optional_string(c, out.model);
                break;
            case F::Input:
                ok = c.read_u64(out.input);
                break;
            case F::CacheWrite5m:
                ok = c.read_u64(out.cache_write_5m);
                break;
            case F::CacheWrite1h:
                ok = c.read_u64(out.cache_write_1h);
                break;
            case F::CacheRead:
                ok = c.read_u64(out.cache_read);
                break;
            case F::Output:
                ok = c.read_u64(out.output);
                break;
            case F::MessageId:
                ok = read_optional_string(c, out.message_id);
                break;
            case F::RequestId:
                ok = read_optional_string(c, out.request_id);
                break;
            case F::Sidechain:
                ok = c.read_bool(out.sidechain);
                break;
            case F::IsFast:
                ok = c.read_bool(out.is_fast);
                break;
            case F::HasSpeed:
                ok = c.read_bool(out.has_speed);
                break;
            case F::CostUsd:
                ok = read_optional_f64(c, out.cost_usd);
                break;
            case F::Skip:
                break;
        }
        return ok;
    };
    return read_record<F>(c, "struct ClaudeTokenEvent", kClaudeNames,
                          {F::Timestamp, F::Input, F::CacheWrite5m, F::CacheWrite1h, F::CacheRead,
                           F::Output, F::Sidechain},
                          read_field);
}

namespace {

// Reads exactly the compact form the writers produce (keys in order, no white space, no
// escapes in texts). Any other text makes it give up, and the general reader takes over, so
// the results of both are the same for every text this one accepts.
class CanonicalReader {
  public:
    explicit CanonicalReader(std::string_view text)
        : p_(text.data()), end_(text.data() + text.size()) {}

    bool at_end() const { return p_ == end_; }
    bool lit(std::string_view s) {
        if (static_cast<std::size_t>(end_ - p_) < s.size() ||
            std::memcmp(p_, s.data(), s.size()) != 0) {
            return false;
        }
        p_ += s.size();
        return true;
    }
    bool u64(std::uint64_t& v) {
        if (p_ >= end_) {
            return false;
        }
        if (*p_ == '0') {
            v = 0;
            ++p_;
            return p_ >= end_ || !(*p_ >= '0' && *p_ <= '9');
        }
        if (*p_ < '1' || *p_ > '9') {
            return false;
        }
        const auto [ptr, ec] = std::from_chars(p_, end_, v);
        if (ec != std::errc()) {
            return false;
        }
        p_ = ptr;
        return p_ >= end_ || (*p_ != '.' && *p_ != 'e' && *p_ != 'E');
    }
    bool str(std::string& out) {
        if (p_ >= end_ || *p_ != '"') {
            return false;
        }
        const char* q = json_find_string_special(p_ + 1, end_);
        if (q >= end_ || *q != '"') {
            return false;
        }
        out.assign(p_ + 1, q);
        p_ = q + 1;
        return true;
    }
    bool opt_str(std::optional<std::string>& out) {
        if (lit("null")) {
            out.reset();
            return true;
        }
        std::string s;
        if (!str(s)) {
            return false;
        }
        out = std::move(s);
        return true;
    }
    bool ts(Timestamp& out) {
        if (p_ >= end_ || *p_ != '"') {
            return false;
        }
        const char* q = json_find_string_special(p_ + 1, end_);
        if (q >= end_ || *q != '"') {
            return false;
        }
        const auto t =
            parse_log_rfc3339(std::string_view(p_ + 1, static_cast<std::size_t>(q - p_ - 1)));
        if (!t) {
            return false;
        }
        out = *t;
        p_ = q + 1;
        return true;
    }
    bool amount(std::optional<double>& out) {
        if (lit("null")) {
            out.reset();
            return true;
        }
        bool integral = false;
        const std::size_t n =
            json_number_length(std::string_view(p_, static_cast<std::size_t>(end_ - p_)), integral);
        if (n == 0) {
            return false;
        }
        double v = 0;
        const auto [ptr, ec] = json::f64_from_chars(p_, p_ + n, v);
        if (ec != std::errc() || ptr != p_ + n) {
            return false;
        }
        out = v;
        p_ += n;
        return true;
    }
    bool flag(bool& out) {
        if (lit("true")) {
            out = true;
            return true;
        }
        if (lit("false")) {
            out = false;
            return true;
        }
        return false;
    }

  private:
    const char* p_;
    const char* end_;
};

bool fast_event(CanonicalReader& r, PiUsageEvent& e) {
    return r.lit("{\"id\":") && r.opt_str(e.id) && r.lit(",\"timestamp\":") && r.ts(e.timestamp) &&
           r.lit(",\"card_id\":") && r.str(e.card_id) && r.lit(",\"model\":") && r.str(e.model) &&
           r.lit(",\"carried_cost\":") && r.amount(e.carried_cost) &&
           r.lit(",\"tokens\":{\"input\":") && r.u64(e.tokens.input) &&
           r.lit(",\"cache_write_5m\":") && r.u64(e.tokens.cache_write_5m) &&
           r.lit(",\"cache_write_1h\":") && r.u64(e.tokens.cache_write_1h) &&
           r.lit(",\"cache_read\":") && r.u64(e.tokens.cache_read) && r.lit(",\"output\":") &&
           r.u64(e.tokens.output) && r.lit("},\"reported_total_tokens\":") &&
           r.u64(e.reported_total_tokens) && r.lit("}");
}

bool fast_event(CanonicalReader& r, grok::TokenEvent& e) {
    return r.lit("{\"timestamp\":") && r.ts(e.timestamp) && r.lit(",\"model\":") &&
           r.opt_str(e.model) && r.lit(",\"prompt\":") && r.u64(e.prompt) &&
           r.lit(",\"cached_prompt\":") && r.u64(e.cached_prompt) && r.lit(",\"completion\":") &&
           r.u64(e.completion) && r.lit(",\"reasoning\":") && r.u64(e.reasoning) && r.lit("}");
}

bool fast_event(CanonicalReader& r, codex::TokenEvent& e) {
    return r.lit("{\"timestamp\":") && r.ts(e.timestamp) && r.lit(",\"model\":") &&
           r.str(e.model) && r.lit(",\"input\":") && r.u64(e.input) && r.lit(",\"cached\":") &&
           r.u64(e.cached) && r.lit(",\"output\":") && r.u64(e.output) &&
           r.lit(",\"reasoning\":") && r.u64(e.reasoning) && r.lit(",\"total\":") &&
           r.u64(e.total) && r.lit(",\"is_fast\":") && r.flag(e.is_fast) && r.lit("}");
}

bool fast_event(CanonicalReader& r, ClaudeTokenEvent& e) {
    return r.lit("{\"timestamp\":") && r.ts(e.timestamp) && r.lit(",\"model\":") &&
           r.opt_str(e.model) && r.lit(",\"input\":") && r.u64(e.input) &&
           r.lit(",\"cache_write_5m\":") && r.u64(e.cache_write_5m) &&
           r.lit(",\"cache_write_1h\":") && r.u64(e.cache_write_1h) && r.lit(",\"cache_read\":") &&
           r.u64(e.cache_read) && r.lit(",\"output\":") && r.u64(e.output) &&
           r.lit(",\"message_id\":") && r.opt_str(e.message_id) && r.lit(",\"request_id\":") &&
           r.opt_str(e.request_id) && r.lit(",\"sidechain\":") && r.flag(e.sidechain) &&
           r.lit(",\"is_fast\":") && r.flag(e.is_fast) && r.lit(",\"has_speed\":") &&
           r.flag(e.has_speed) && r.lit(",\"cost_usd\":") && r.amount(e.cost_usd) && r.lit("}");
}

template <class Event>
bool fast_envelope(std::string_view text, CachedLogEvents<Event>& out) {
    CanonicalReader r(text);
    std::uint64_t version = 0;
    if (!r.lit("{\"schema_version\":") || !r.u64(version) || version > 255 ||
        !r.lit(",\"events\":[")) {
        return false;
    }
    out.schema_version = static_cast<std::uint8_t>(version);
    if (!r.lit("]}")) {
        for (;;) {
            if (!fast_event(r, out.events.emplace_back())) {
                return false;
            }
            if (r.lit(",")) {
                continue;
            }
            if (!r.lit("]}")) {
                return false;
            }
            break;
        }
    }
    return r.at_end();
}

}  // namespace

namespace {

void write_event(std::string& out, const PiUsageEvent& e) {
    serialize_pi_usage_event(out, e);
}
void write_event(std::string& out, const grok::TokenEvent& e) {
    serialize_grok_token_event(out, e);
}
void write_event(std::string& out, const codex::TokenEvent& e) {
    serialize_codex_token_event(out, e);
}
void write_event(std::string& out, const ClaudeTokenEvent& e) {
    serialize_claude_token_event(out, e);
}
bool read_event(JsonCursor& c, PiUsageEvent& e) {
    return deserialize_pi_usage_event(c, e);
}
bool read_event(JsonCursor& c, grok::TokenEvent& e) {
    return deserialize_grok_token_event(c, e);
}
bool read_event(JsonCursor& c, codex::TokenEvent& e) {
    return deserialize_codex_token_event(c, e);
}
bool read_event(JsonCursor& c, ClaudeTokenEvent& e) {
    return deserialize_claude_token_event(c, e);
}

template <class Event>
bool read_envelope(JsonCursor& c, CachedLogEvents<Event>& out) {
    using F = EnvelopeField;
    const auto read_field = [&](F f) {
        if (f == F::SchemaVersion) {
            return c.read_u8(out.schema_version);
        }
        if (!c.begin_array("a sequence")) {
            return false;
        }
        for (;;) {
            bool end = false;
            if (!c.next_element(end)) {
                return false;
            }
            if (end) {
                return true;
            }
            Event& e = out.events.emplace_back();
            if (!read_event(c, e)) {
                return false;
            }
        }
    };
    return read_record<F>(c, "struct CachedLogEvents", kEnvelopeNames,
                          {F::SchemaVersion, F::Events}, read_field);
}

}  // namespace

template <class Event>
std::string serialize_cached_log_events(const CachedLogEvents<Event>& value) {
    std::string out;
    out.reserve(48 + value.events.size() * 256);
    out += "{\"schema_version\":";
    append_json_u64(out, value.schema_version);
    out += ",\"events\":[";
    bool first = true;
    for (const Event& e : value.events) {
        if (!first) {
            out.push_back(',');
        }
        first = false;
        write_event(out, e);
    }
    out += "]}";
    return out;
}

template <class Event>
std::expected<CachedLogEvents<Event>, std::string> deserialize_cached_log_events(
    std::string_view text) {
    if (!is_valid_utf8(text)) {
        return std::unexpected(std::string("invalid unicode code point"));
    }
    CachedLogEvents<Event> out;
    if (fast_envelope(text, out)) {
        return out;
    }
    out.events.clear();
    JsonCursor cursor(text);
    if (!read_envelope(cursor, out) || !cursor.finish()) {
        return std::unexpected(cursor.error());
    }
    return out;
}

template std::string serialize_cached_log_events(const CachedLogEvents<PiUsageEvent>&);
template std::string serialize_cached_log_events(const CachedLogEvents<grok::TokenEvent>&);
template std::string serialize_cached_log_events(const CachedLogEvents<codex::TokenEvent>&);
template std::string serialize_cached_log_events(const CachedLogEvents<ClaudeTokenEvent>&);
template std::expected<CachedLogEvents<PiUsageEvent>, std::string> deserialize_cached_log_events(
    std::string_view);
template std::expected<CachedLogEvents<grok::TokenEvent>, std::string>
    deserialize_cached_log_events(std::string_view);
template std::expected<CachedLogEvents<codex::TokenEvent>, std::string>
    deserialize_cached_log_events(std::string_view);
template std::expected<CachedLogEvents<ClaudeTokenEvent>, std::string>
    deserialize_cached_log_events(std::string_view);

}  // namespace tallyfern::usage
