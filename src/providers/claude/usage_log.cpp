#include "providers/claude/usage_log.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "model/number_text.hpp"
#include "model/text.hpp"
#include "usage/json_cursor.hpp"
#include "usage/log_reader.hpp"
#include "usage/log_timestamp.hpp"

namespace tallyfern::providers::claude {

namespace {

constexpr std::array<std::string_view, 11> kNullTexts{
    "\"id\":null",
    "\"cwd\":null",
    "\"model\":null",
    "\"speed\":null",
    "\"costUSD\":null",
    "\"version\":null",
    "\"sessionId\":null",
    "\"requestId\":null",
    "\"isApiErrorMessage\":null",
    "\"cache_read_input_tokens\":null",
    "\"cache_creation_input_tokens\":null",
};

// digits '.' digits '.' digits, anything after.
bool version_ok(std::string_view v) {
    std::size_t i = 0;
    for (int group = 0; group < 3; ++group) {
        const std::size_t start = i;
        while (i < v.size() && v[i] >= '0' && v[i] <= '9') {
            ++i;
        }
        if (i == start) {
            return false;
        }
        if (group < 2) {
            if (i >= v.size() || v[i] != '.') {
                return false;
            }
            ++i;
        }
    }
    return true;
}

}  // namespace

bool claude_line_has_no_null_fields(std::string_view line) {
    const char* const end = line.data() + line.size();
    if (usage::find_text(line.data(), end, ":null") == nullptr) {
        return true;
    }
    for (std::string_view text : kNullTexts) {
        if (usage::find_text(line.data(), end, text) != nullptr) {
            return false;
        }
    }
    return true;
}

namespace {

using usage::JsonCursor;

// A number token as a parse tree holds it: a count (an integer >= 0 that fits 64 bits), another
// integer that fits 64 bits, or a double. A number too large for a double does not read.
struct Number {
    enum class Kind : std::uint8_t { Count, Negative, Floating } kind = Kind::Floating;
    std::uint64_t count = 0;
    std::int64_t negative = 0;
    double floating = 0;

    double as_double() const {
        switch (kind) {
            case Kind::Count:
                return static_cast<double>(count);
            case Kind::Negative:
                return static_cast<double>(negative);
            case Kind::Floating:
                break;
        }
        return floating;
    }
};

bool read_number(JsonCursor& c, Number& out) {
    std::string_view text;
    bool integral = false;
    if (!c.read_number_text(text, integral)) {
        return false;
    }
    if (integral) {
        const bool minus = text.front() == '-';
        std::uint64_t magnitude = 0;
        const char* first = text.data() + (minus ? 1 : 0);
        const char* last = text.data() + text.size();
        const auto [ptr, ec] = std::from_chars(first, last, magnitude);
        if (ec == std::errc() && ptr == last) {
            if (!minus) {
                out.kind = Number::Kind::Count;
                out.count = magnitude;
                return true;
            }
            if (magnitude != 0 && magnitude <= (std::uint64_t{1} << 63)) {
                out.kind = Number::Kind::Negative;
                out.negative = static_cast<std::int64_t>(0 - magnitude);
                return true;
            }
        }
    }
    out.kind = Number::Kind::Floating;
    out.floating = json::decimal_to_f64(text);
    return std::isfinite(out.floating) || c.fail("number out of range");
}

bool at_number(char k) {
    return k == '-' || (k >= '0' && k <= '9');
}

// A text value, or nothing (after reading over it) when the value is not a text.
template <class Text>
bool read_text(JsonCursor& c, std::optional<Text>& out) {
    if (c.peek() == '"') {
        std::string_view s;
        if (!c.read_string_view(s)) {
            return false;
        }
        out.emplace(s);
        return true;
    }
    out.reset();
    return c.skip_value();
}

// A text value seen through `test`: the result for a text, `other` for any other value.
template <class Test>
bool read_text_as(JsonCursor& c, bool& out, bool other, Test&& test) {
    if (c.peek() == '"') {
        std::string_view s;
        if (!c.read_string_view(s)) {
            return false;
        }
        out = test(s);
        return true;
    }
    out = other;
    return c.skip_value();
}

// A count, or nothing for any other value.
bool read_count(JsonCursor& c, std::optional<std::uint64_t>& out) {
    out.reset();
    if (!at_number(c.peek())) {
        return c.skip_value();
    }
    Number n;
    if (!read_number(c, n)) {
        return false;
    }
    if (n.kind == Number::Kind::Count) {
        out = n.count;
    }
    return true;
}

template <class OnMember>
bool read_members(JsonCursor& c, OnMember&& on_member) {
    return usage::for_each_member(c, "a map", on_member);
}

enum class Speed : std::uint8_t { None, Standard, Fast, Unknown };

// The members of a usage object (or of one of its iterations) that make a record.
struct UsageFields {
    std::optional<std::uint64_t> input, output, cache_creation_tokens, cache_read;
    bool has_cache_creation = false;
    std::optional<std::uint64_t> ephemeral_5m, ephemeral_1h;
    Speed speed = Speed::None;
    // Of iterations only.
    bool advisor = false;
    std::optional<std::string> model;
};

struct MessageFields {
    std::optional<usage::RecordText> id, model;
    std::optional<UsageFields> usage;                    // set when the last `usage` is an object
    std::optional<std::vector<UsageFields>> iterations;  // the usage's, when an array
};

bool read_cache_creation(JsonCursor& c, UsageFields& u) {
    u.has_cache_creation = true;
    u.ephemeral_5m.reset();
    u.ephemeral_1h.reset();
    if (c.peek() != '{') {
        return c.skip_value();
    }
    return read_members(c, [&](std::string_view key) {
        if (key == "ephemeral_5m_input_tokens") {
            return read_count(c, u.ephemeral_5m);
        }
        if (key == "ephemeral_1h_input_tokens") {
            return read_count(c, u.ephemeral_1h);
        }
        return c.skip_value();
    });
}

bool read_usage(JsonCursor& c, UsageFields& u, std::optional<std::vector<UsageFields>>* iterations);

bool read_iterations(JsonCursor& c, std::optional<std::vector<UsageFields>>& out) {
    out.reset();
    if (c.peek() != '[') {
        return c.skip_value();
    }
    out.emplace();
    if (!c.begin_array("a sequence")) {
        return false;
    }
    for (;;) {
        bool done = false;
        if (!c.next_element(done)) {
            return false;
        }
        if (done) {
            return true;
        }
        if (c.peek() != '{') {
            if (!c.skip_value()) {
                return false;
            }
            continue;
        }
        if (!read_usage(c, out->emplace_back(), nullptr)) {
            return false;
        }
    }
}

bool read_usage(JsonCursor& c, UsageFields& u,
                std::optional<std::vector<UsageFields>>* iterations) {
    return read_members(c, [&](std::string_view key) {
        if (key == "input_tokens") {
            return read_count(c, u.input);
        }
        if (key == "output_tokens") {
            return read_count(c, u.output);
        }
        if (key == "cache_read_input_tokens") {
            return read_count(c, u.cache_read);
        }
        if (key == "cache_creation_input_tokens") {
            return read_count(c, u.cache_creation_tokens);
        }
        if (key == "cache_creation") {
            return read_cache_creation(c, u);
        }
        if (key == "speed") {
            u.speed = Speed::None;
            if (c.peek() != '"') {
                return c.skip_value();
            }
            std::string_view s;
            if (!c.read_string_view(s)) {
                return false;
            }
            u.speed = s == "standard" ? Speed::Standard
                      : s == "fast"   ? Speed::Fast
                                      : Speed::Unknown;
            return true;
        }
        if (iterations == nullptr) {
            if (key == "type") {
                return read_text_as(c, u.advisor, false,
                                    [](std::string_view s) { return s == "advisor_message"; });
            }
            if (key == "model") {
                return read_text(c, u.model);
            }
        } else if (key == "iterations") {
            return read_iterations(c, *iterations);
        }
        return c.skip_value();
    });
}

bool read_message(JsonCursor& c, MessageFields& m) {
    return read_members(c, [&](std::string_view key) {
        if (key == "id") {
            return read_text(c, m.id);
        }
        if (key == "model") {
            return read_text(c, m.model);
        }
        if (key == "usage") {
            m.iterations.reset();
            if (c.peek() != '{') {
                m.usage.reset();
                return c.skip_value();
            }
            m.usage.emplace();
            return read_usage(c, *m.usage, &m.iterations);
        }
        return c.skip_value();
    });
}

struct LineFields {
    std::optional<std::optional<Timestamp>> timestamp;  // set when the last one is a text
    bool bad_version = false;
    bool empty_session = false;
    std::optional<usage::RecordText> request_id;
    bool sidechain = false;
    std::optional<double> cost;
    std::optional<MessageFields> message;  // set when the last `message` is an object
};

bool read_line(JsonCursor& c, LineFields& f) {
    return read_members(c, [&](std::string_view key) {
        if (key == "timestamp") {
            f.timestamp.reset();
            if (c.peek() != '"') {
                return c.skip_value();
            }
            std::string_view s;
            if (!c.read_string_view(s)) {
                return false;
            }
            f.timestamp = usage::parse_log_timestamp(s);
            return true;
        }
        if (key == "message") {
            if (c.peek() != '{') {
                f.message.reset();
                return c.skip_value();
            }
            f.message.emplace();
            return read_message(c, *f.message);
        }
        if (key == "version") {
            return read_text_as(c, f.bad_version, false,
                                [](std::string_view s) { return !version_ok(s); });
        }
        if (key == "sessionId") {
            return read_text_as(c, f.empty_session, false,
                                [](std::string_view s) { return s.empty(); });
        }
        if (key == "requestId") {
            return read_text(c, f.request_id);
        }
        if (key == "isSidechain") {
            const char k = c.peek();
            if (k == 't' || k == 'f') {
                return c.read_bool(f.sidechain);
            }
            f.sidechain = false;
            return c.skip_value();
        }
        if (key == "costUSD") {
            f.cost.reset();
            if (!at_number(c.peek())) {
                return c.skip_value();
            }
            Number n;
            if (!read_number(c, n)) {
                return false;
            }
            f.cost = n.as_double();
            return true;
        }
        return c.skip_value();
    });
}

std::optional<ClaudeTokenEvent> usage_record(const UsageFields& u, Timestamp timestamp) {
    if (!u.input || !u.output || u.speed == Speed::Unknown) {
        return std::nullopt;
    }
    ClaudeTokenEvent event;
    event.timestamp = timestamp;
    event.input = *u.input;
    event.output = *u.output;
    event.has_speed = u.speed != Speed::None;
    event.is_fast = u.speed == Speed::Fast;
    if (u.has_cache_creation) {
        event.cache_write_5m = u.ephemeral_5m.value_or(0);
        event.cache_write_1h = u.ephemeral_1h.value_or(0);
    } else {
        event.cache_write_5m = u.cache_creation_tokens.value_or(0);
    }
    event.cache_read = u.cache_read.value_or(0);
    return event;
}

void parse_line(std::string_view line, std::vector<ClaudeTokenEvent>& events) {
    JsonCursor c(line);
    c.check_skipped_number_range();
    if (c.peek() != '{') {
        return;
    }
    LineFields f;
    if (!read_line(c, f) || !c.finish()) {
        return;
    }
    if (!f.timestamp || !*f.timestamp || !f.message || !f.message->usage || f.bad_version ||
        f.empty_session || (f.request_id && f.request_id->empty())) {
        return;
    }
    MessageFields& m = *f.message;
    if ((m.id && m.id->empty()) || (m.model && m.model->empty())) {
        return;
    }
    const Timestamp timestamp = **f.timestamp;
    auto main = usage_record(*m.usage, timestamp);
    if (!main) {
        return;
    }
    if (m.model) {
        const std::string_view trimmed = trim_unicode(*m.model);
        if (!trimmed.empty() && trimmed != "<synthetic>") {
            main->model = usage::RecordText(trimmed);
        }
    }
    main->message_id = m.id;
    main->request_id = f.request_id;
    main->sidechain = f.sidechain;
    main->cost_usd = f.cost;
    events.push_back(std::move(*main));
    if (!m.iterations) {
        return;
    }
    std::size_t advisors = 0;
    for (UsageFields& element : *m.iterations) {
        if (!element.advisor || !element.model || element.model->empty()) {
            continue;
        }
        auto advisor = usage_record(element, timestamp);
        if (!advisor) {
            continue;
        }
        advisor->model = std::move(element.model);
        if (m.id) {
            advisor->message_id = m.id->str() + ":advisor:" + std::to_string(advisors);
        }
        advisor->request_id = f.request_id;
        advisor->sidechain = f.sidechain;
        events.push_back(std::move(*advisor));
        ++advisors;
    }
}

}  // namespace

void claude_parse_usage_line(std::string_view line, std::vector<ClaudeTokenEvent>& events) {
    if (claude_line_has_no_null_fields(line)) {
        parse_line(line, events);
    }
}

std::vector<ClaudeTokenEvent> claude_parse_usage_log(std::string_view text) {
    std::vector<ClaudeTokenEvent> events;
    usage::for_each_line_containing(text, kClaudeUsageMarker, [&](std::string_view line) {
        claude_parse_usage_line(line, events);
    });
    return events;
}

}  // namespace tallyfern::providers::claude
