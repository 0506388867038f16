#include "providers/codex/session_log.hpp"

#include <charconv>
#include <cstring>

#include "model/number_text.hpp"
#include "model/text.hpp"
#include "usage/json_cursor.hpp"
#include "usage/log_reader.hpp"
#include "usage/log_timestamp.hpp"
#include "usage/pi_usage.hpp"
#include "usage/usage_accumulator.hpp"

namespace tallyfern::providers::codex {

namespace {

using usage::JsonCursor;

CodexTokenUsage minus_floored(const CodexTokenUsage& a, const CodexTokenUsage& b) {
    const auto sub = [](std::uint64_t x, std::uint64_t y) { return x > y ? x - y : 0; };
    return {sub(a.input, b.input), sub(a.cached, b.cached), sub(a.output, b.output),
            sub(a.reasoning, b.reasoning), sub(a.total, b.total)};
}

constexpr std::string_view kUsageKeys[] = {"input_tokens",
                                           "prompt_tokens",
                                           "input",
                                           "cached_input_tokens",
                                           "cache_read_input_tokens",
                                           "cached_tokens",
                                           "output_tokens",
                                           "completion_tokens",
                                           "output",
                                           "reasoning_output_tokens",
                                           "reasoning_tokens",
                                           "total_tokens"};
constexpr std::size_t kUsageKeyCount = std::size(kUsageKeys);

// The last value of each usage key that is a non-negative JSON integer.
struct UsageFields {
    std::optional<std::uint64_t> counts[kUsageKeyCount];
};

// The last value of a member: whether it is there, null, and its text when it is one.
struct Scalar {
    bool present = false;
    bool null = false;
    std::optional<std::string> text;

    // There, not null, and not a blank text.
    bool has_value() const { return present && !null && (!text || !is_blank(*text)); }
};

struct ModelFields {
    std::optional<std::string> model, model_name, metadata_model;
};

struct InfoFields {
    std::optional<UsageFields> total, last;  // set when the member is there, whatever its value
    ModelFields model;
};

struct PayloadFields {
    std::optional<std::string> type;
    ModelFields model;
    Scalar forked_from_id, parent_thread_id, source_subagent;
    bool thread_source_subagent = false;
    std::optional<double> started_at;
    std::optional<std::string> settings_tier, tier;
    std::optional<InfoFields> info;  // set when the latest `info` is an object
};

bool read_text(JsonCursor& c, std::optional<std::string>& out) {
    out.reset();
    if (c.peek() != '"') {
        return c.skip_value_any_depth();
    }
    std::string s;
    if (!c.read_string(s)) {
        return false;
    }
    out = std::move(s);
    return true;
}

bool read_scalar(JsonCursor& c, Scalar& out) {
    out = Scalar{};
    out.present = true;
    out.null = c.peek() == 'n';
    return read_text(c, out.text);
}

// Reads a number token; any other value is read over and leaves `number` empty.
bool read_number_token(JsonCursor& c, std::string_view& number, bool& integral) {
    number = {};
    const char k = c.peek();
    if (k != '-' && (k < '0' || k > '9')) {
        return c.skip_value_any_depth();
    }
    return usage::read_json_number_in_range(c, number, integral);
}

// A JSON integer that is not negative ("-0" is 0) and fits 64 bits; nothing for other values.
bool read_count(JsonCursor& c, std::optional<std::uint64_t>& out) {
    out.reset();
    std::string_view number;
    bool integral = false;
    if (!read_number_token(c, number, integral)) {
        return false;
    }
    if (number.empty() || !integral) {
        return true;
    }
    if (number == "-0") {
        out = 0;
    } else if (number.front() != '-') {
        std::uint64_t v = 0;
        const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), v);
        if (ec == std::errc() && ptr == number.data() + number.size()) {
            out = v;
        }
    }
    return true;
}

bool read_number(JsonCursor& c, std::optional<double>& out) {
    out.reset();
    std::string_view number;
    bool integral = false;
    if (!read_number_token(c, number, integral)) {
        return false;
    }
    if (!number.empty()) {
        out = tallyfern::json::decimal_to_f64(number);
    }
    return true;
}

template <class OnMember>
bool read_object(JsonCursor& c, OnMember&& on_member) {
    return usage::for_each_member(c, "a map", on_member);
}

// Reads an object's members when the value is one; otherwise reads over it.
template <class OnMember>
bool read_if_object(JsonCursor& c, OnMember&& on_member) {
    return c.peek() == '{' ? read_object(c, on_member) : c.skip_value_any_depth();
}

// Reads the member `name` of the value with `read` when the value is an object; anything else
// is read over.
template <class Read>
bool read_one_member(JsonCursor& c, std::string_view name, Read&& read) {
    return read_if_object(
        c, [&](std::string_view key) { return key == name ? read() : c.skip_value_any_depth(); });
}

bool read_usage(JsonCursor& c, UsageFields& u) {
    u = UsageFields{};
    return read_if_object(c, [&](std::string_view key) {
        for (std::size_t i = 0; i < kUsageKeyCount; ++i) {
            if (key == kUsageKeys[i]) {
                return read_count(c, u.counts[i]);
            }
        }
        return c.skip_value_any_depth();
    });
}

// The model members an object may hold; false when `key` is none of them.
bool read_model_member(JsonCursor& c, std::string_view key, ModelFields& m, bool& ok) {
    if (key == "model") {
        ok = read_text(c, m.model);
    } else if (key == "model_name") {
        ok = read_text(c, m.model_name);
    } else if (key == "metadata") {
        m.metadata_model.reset();
        ok = read_one_member(c, "model", [&] { return read_text(c, m.metadata_model); });
    } else {
        return false;
    }
    return true;
}

bool read_info(JsonCursor& c, InfoFields& info) {
    return read_object(c, [&](std::string_view key) {
        bool ok = false;
        if (read_model_member(c, key, info.model, ok)) {
            return ok;
        }
        if (key == "total_token_usage") {
            return read_usage(c, info.total.emplace());
        }
        if (key == "last_token_usage") {
            return read_usage(c, info.last.emplace());
        }
        return c.skip_value_any_depth();
    });
}

bool read_payload(JsonCursor& c, PayloadFields& p) {
    return read_if_object(c, [&](std::string_view key) {
        bool ok = false;
        if (read_model_member(c, key, p.model, ok)) {
            return ok;
        }
        if (key == "type") {
            return read_text(c, p.type);
        }
        if (key == "forked_from_id") {
            return read_scalar(c, p.forked_from_id);
        }
        if (key == "parent_thread_id") {
            return read_scalar(c, p.parent_thread_id);
        }
        if (key == "thread_source") {
            std::optional<std::string> source;
            if (!read_text(c, source)) {
                return false;
            }
            p.thread_source_subagent = source == "subagent";
            return true;
        }
        if (key == "source") {
            p.source_subagent = Scalar{};
            return read_one_member(c, "subagent",
                                   [&] { return read_scalar(c, p.source_subagent); });
        }
        if (key == "started_at") {
            return read_number(c, p.started_at);
        }
        if (key == "thread_settings") {
            p.settings_tier.reset();
            return read_one_member(c, "service_tier",
                                   [&] { return read_text(c, p.settings_tier); });
        }
        if (key == "service_tier") {
            return read_text(c, p.tier);
        }
        if (key == "info") {
            if (c.peek() != '{') {
                p.info.reset();
                return c.skip_value_any_depth();
            }
            return read_info(c, p.info.emplace());
        }
        return c.skip_value_any_depth();
    });
}

std::uint64_t first_count(const UsageFields& u, std::size_t from, std::size_t n) {
    for (std::size_t i = from; i < from + n; ++i) {
        if (u.counts[i]) {
            return *u.counts[i];
        }
    }
    return 0;
}

CodexTokenUsage token_usage(const UsageFields& u) {
    CodexTokenUsage usage;
    usage.input = first_count(u, 0, 3);
    usage.cached = first_count(u, 3, 3);
    usage.output = first_count(u, 6, 3);
    usage.reasoning = first_count(u, 9, 2);
    const auto& total = u.counts[11];
    usage.total = total && *total != 0
                      ? *total
                      : usage::saturating_add(usage::saturating_add(usage.input, usage.output),
                                              usage.reasoning);
    return usage;
}

std::optional<std::string> non_blank(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    const std::string_view trimmed = trim_unicode(*text);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return std::string(trimmed);
}

std::optional<std::string> model_field(const ModelFields& m) {
    for (const auto* candidate : {&m.model, &m.model_name, &m.metadata_model}) {
        if (auto text = non_blank(*candidate)) {
            return text;
        }
    }
    return std::nullopt;
}

}  // namespace

// The members of one line that the reader looks at, each the last of its name.
struct CodexSessionReader::Line {
    std::optional<std::string> type;
    std::optional<std::string> timestamp;
    PayloadFields payload;

    std::optional<Timestamp> stamp() const {
        return timestamp ? usage::parse_log_timestamp(trim_unicode(*timestamp)) : std::nullopt;
    }

    // False when the text is no JSON object.
    bool read(std::string_view text) {
        JsonCursor c(usage::json_line_without_bom(text));
        c.check_skipped_number_range();
        return read_object(c,
                           [&](std::string_view key) {
                               if (key == "type") {
                                   return read_text(c, type);
                               }
                               if (key == "timestamp") {
                                   return read_text(c, timestamp);
                               }
                               if (key == "payload") {
                                   payload = PayloadFields{};
                                   return read_payload(c, payload);
                               }
                               return c.skip_value_any_depth();
                           }) &&
               c.finish();
    }
};

bool CodexSessionReader::wanted(std::string_view rest) const {
    const auto is = [&](std::string_view name) {
        return rest.size() > name.size() && rest.starts_with(name) && rest[name.size()] == '"';
    };
    return is("token_count") || is("turn_context") || is("thread_settings_applied") ||
           (!header_seen_ && is("session_meta")) || (!counting() && is("task_started"));
}

void CodexSessionReader::operator()(std::string_view text, std::vector<TokenEvent>& events) {
    // Each marker in the line is judged by the name after it.
    bool any = false;
    const char* const end = text.data() + text.size();
    for (const char* p = text.data(); !any;) {
        const char* at = usage::find_text(p, end, kCodexTypeMarker);
        if (at == nullptr) {
            return;
        }
        const char* name = at + kCodexTypeMarker.size();
        any = wanted(std::string_view(name, static_cast<std::size_t>(end - name)));
        p = at + 1;
    }
    Line line;
    if (!line.read(text) || !line.type) {
        return;
    }
    const std::string& kind = *line.type;
    if (kind == "turn_context") {
        if (auto model = model_field(line.payload.model)) {
            model_ = std::move(*model);
        }
    } else if (kind == "session_meta") {
        session_meta(line);
    } else if (kind == "event_msg" && line.payload.type) {
        const std::string& event = *line.payload.type;
        if (event == "task_started") {
            task_started(line);
        } else if (event == "thread_settings_applied") {
            settings_applied(line);
        } else if (event == "token_count") {
            token_count(line, events);
        }
    }
}

void CodexSessionReader::session_meta(const Line& line) {
    if (header_seen_) {
        return;
    }
    header_seen_ = true;
    const PayloadFields& p = line.payload;
    const bool fork = p.forked_from_id.has_value() || p.parent_thread_id.has_value() ||
                      p.thread_source_subagent || p.source_subagent.has_value();
    if (!fork) {
        return;
    }
    if (auto start = line.stamp()) {
        replay_ = Replay::Until;
        replay_start_ = start->seconds;
    } else {
        replay_ = Replay::UnknownStart;
    }
}

void CodexSessionReader::task_started(const Line& line) {
    if (counting() || !line.payload.started_at) {
        return;
    }
    const double started_at = *line.payload.started_at;
    if (replay_ == Replay::Until) {
        if (static_cast<double>(replay_start_) <= started_at) {
            replay_ = Replay::Counting;
        }
    } else if (auto own = line.stamp()) {
        if (static_cast<double>(own->seconds) <= started_at) {
            replay_ = Replay::Counting;
        }
    }
}

void CodexSessionReader::settings_applied(const Line& line) {
    auto tier = non_blank(line.payload.settings_tier);
    if (!tier) {
        tier = non_blank(line.payload.tier);
    }
    if (tier) {
        fast_ = *tier == "priority" || *tier == "fast";
    }
}

void CodexSessionReader::token_count(const Line& line, std::vector<TokenEvent>& events) {
    const auto stamp = line.stamp();
    if (!stamp || !line.payload.info) {
        return;
    }
    const InfoFields& info = *line.payload.info;

    std::optional<CodexTokenUsage> totals;
    if (info.total) {
        totals = token_usage(*info.total);
        if (!counting()) {
            baseline_ = totals;
            return;
        }
        if (baseline_ && *baseline_ == *totals) {
            return;
        }
    } else if (!counting()) {
        return;
    }

    CodexTokenUsage delta;
    if (info.last) {
        delta = token_usage(*info.last);
        if (totals) {
            baseline_ = totals;
        }
    } else {
        if (!totals) {
            return;
        }
        delta = baseline_ ? minus_floored(*totals, *baseline_) : *totals;
        baseline_ = totals;
    }
    if (delta.input == 0 && delta.cached == 0 && delta.output == 0 && delta.reasoning == 0) {
        return;
    }

    auto model = model_field(line.payload.model);
    if (!model) {
        model = model_field(info.model);
    }
    if (model) {
        model_ = *model;
    } else if (!model_) {
        model_ = std::string(kCodexDefaultModel);
    }

    TokenEvent event;
    event.timestamp = *stamp;
    event.model = *model_;
    event.input = delta.input;
    event.cached = std::min(delta.cached, delta.input);
    event.output = delta.output;
    event.reasoning = delta.reasoning;
    event.total = delta.total;
    event.is_fast = fast_;
    events.push_back(std::move(event));
}

std::vector<TokenEvent> codex_parse_session_log(std::string_view text) {
    std::vector<TokenEvent> events;
    CodexSessionReader reader;
    usage::for_each_line_containing(text, kCodexTypeMarker,
                                    [&](std::string_view line) { reader(line, events); });
    return events;
}

}  // namespace tallyfern::providers::codex
