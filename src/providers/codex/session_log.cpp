#include "providers/codex/session_log.hpp"

#include <cstring>
#include <variant>

#include "model/text.hpp"
#include "usage/log_timestamp.hpp"
#include "usage/usage_accumulator.hpp"

namespace tallyfern::providers::codex {

namespace {

using nlohmann::json;

// A member of an object, or null when the value is no object or lacks it.
const json* member(const json* object, std::string_view key) {
    if (object == nullptr || !object->is_object()) {
        return nullptr;
    }
    const auto it = object->find(key);
    return it == object->end() ? nullptr : &*it;
}

std::optional<std::uint64_t> non_negative_integer(const json* value) {
    if (value == nullptr) {
        return std::nullopt;
    }
    if (value->is_number_unsigned()) {
        return value->get<std::uint64_t>();
    }
    if (value->is_number_integer()) {
        const auto n = value->get<std::int64_t>();
        if (n >= 0) {
            return static_cast<std::uint64_t>(n);
        }
    }
    return std::nullopt;
}

std::uint64_t first_count(const json& object, std::initializer_list<std::string_view> keys) {
    for (const std::string_view key : keys) {
        if (auto n = non_negative_integer(member(&object, key))) {
            return *n;
        }
    }
    return 0;
}

// A string not blank after trimming, trimmed.
std::optional<std::string_view> non_blank_text(const json* value) {
    if (value == nullptr || !value->is_string()) {
        return std::nullopt;
    }
    const std::string_view trimmed = trim_unicode(value->get_ref<const std::string&>());
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return trimmed;
}

// Exists, is not null, and as a string is not blank.
bool has_value(const json* value) {
    if (value == nullptr || value->is_null()) {
        return false;
    }
    return !value->is_string() || non_blank_text(value).has_value();
}

std::optional<Timestamp> line_timestamp(const json& line) {
    const json* stamp = member(&line, "timestamp");
    if (stamp == nullptr || !stamp->is_string()) {
        return std::nullopt;
    }
    return usage::parse_log_timestamp(trim_unicode(stamp->get_ref<const std::string&>()));
}

bool is_fork(const json* payload) {
    if (has_value(member(payload, "forked_from_id")) ||
        has_value(member(payload, "parent_thread_id"))) {
        return true;
    }
    const json* source_kind = member(payload, "thread_source");
    if (source_kind != nullptr && source_kind->is_string() &&
        source_kind->get_ref<const std::string&>() == "subagent") {
        return true;
    }
    const json* source = member(payload, "source");
    return source != nullptr && source->is_object() && has_value(member(source, "subagent"));
}

struct Counting {};
struct ReplayUntil {
    std::int64_t start = 0;
};
struct ReplayUnknownStart {};
using ReplayState = std::variant<Counting, ReplayUntil, ReplayUnknownStart>;

CodexTokenUsage minus_floored(const CodexTokenUsage& a, const CodexTokenUsage& b) {
    const auto sub = [](std::uint64_t x, std::uint64_t y) { return x > y ? x - y : 0; };
    return {sub(a.input, b.input), sub(a.cached, b.cached), sub(a.output, b.output),
            sub(a.reasoning, b.reasoning), sub(a.total, b.total)};
}

class SessionParser {
  public:
    bool counting() const { return std::holds_alternative<Counting>(replay_); }

    // The pre-filter: the name after one `"type":"` marks a line worth parsing.
    bool wanted(std::string_view rest) const {
        const auto is = [&](std::string_view name) {
            return rest.size() > name.size() && rest.starts_with(name) && rest[name.size()] == '"';
        };
        return is("token_count") || is("turn_context") || is("thread_settings_applied") ||
               (!header_seen_ && is("session_meta")) || (!counting() && is("task_started"));
    }

    void line(std::string_view text) {
        const json doc = json::parse(text, nullptr, false);
        if (doc.is_discarded() || !doc.is_object()) {
            return;
        }
        const json* type = member(&doc, "type");
        if (type == nullptr || !type->is_string()) {
            return;
        }
        const std::string& kind = type->get_ref<const std::string&>();
        const json* payload = member(&doc, "payload");
        if (kind == "turn_context") {
            if (auto model = codex_read_model_field(payload)) {
                model_ = std::move(*model);
            }
        } else if (kind == "session_meta") {
            session_meta(doc, payload);
        } else if (kind == "event_msg") {
            const json* payload_type = member(payload, "type");
            if (payload_type == nullptr || !payload_type->is_string()) {
                return;
            }
            const std::string& event = payload_type->get_ref<const std::string&>();
            if (event == "task_started") {
                task_started(doc, *payload);
            } else if (event == "thread_settings_applied") {
                settings_applied(*payload);
            } else if (event == "token_count") {
                token_count(doc, *payload);
            }
        }
    }

    std::vector<TokenEvent> take() { return std::move(events_); }

  private:
    void session_meta(const json& doc, const json* payload) {
        if (header_seen_) {
            return;
        }
        header_seen_ = true;
        if (payload == nullptr || !is_fork(payload)) {
            return;
        }
        if (auto start = line_timestamp(doc)) {
            replay_ = ReplayUntil{start->seconds};
        } else {
            replay_ = ReplayUnknownStart{};
        }
    }

    void task_started(const json& doc, const json& payload) {
        if (counting()) {
            return;
        }
        const json* started = member(&payload, "started_at");
        if (started == nullptr || !started->is_number()) {
            return;
        }
        const double started_at = started->get<double>();
        if (const auto* until = std::get_if<ReplayUntil>(&replay_)) {
            if (static_cast<double>(until->start) <= started_at) {
                replay_ = Counting{};
            }
        } else if (auto own = line_timestamp(doc)) {
            if (static_cast<double>(own->seconds) <= started_at) {
                replay_ = Counting{};
            }
        }
    }

    void settings_applied(const json& payload) {
        auto tier = non_blank_text(member(member(&payload, "thread_settings"), "service_tier"));
        if (!tier) {
            tier = non_blank_text(member(&payload, "service_tier"));
        }
        if (tier) {
            fast_ = *tier == "priority" || *tier == "fast";
        }
    }

    void token_count(const json& doc, const json& payload) {
        const auto stamp = line_timestamp(doc);
        if (!stamp) {
            return;
        }
        const json* info = member(&payload, "info");
        if (info == nullptr) {
            return;
        }
        const json* total_usage = member(info, "total_token_usage");
        const json* last_usage = member(info, "last_token_usage");

        std::optional<CodexTokenUsage> totals;
        if (total_usage != nullptr) {
            totals = codex_read_token_usage(*total_usage);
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
        if (last_usage != nullptr) {
            delta = codex_read_token_usage(*last_usage);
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

        auto model = codex_read_model_field(&payload);
        if (!model) {
            model = codex_read_model_field(info);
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
        events_.push_back(std::move(event));
    }

    ReplayState replay_;
    bool header_seen_ = false;
    bool fast_ = false;
    std::optional<std::string> model_;
    std::optional<CodexTokenUsage> baseline_;
    std::vector<TokenEvent> events_;
};

constexpr std::string_view kTypeKey = "\"type\":\"";

}  // namespace

CodexTokenUsage codex_read_token_usage(const json& value) {
    CodexTokenUsage usage;
    if (!value.is_object()) {
        return usage;
    }
    usage.input = first_count(value, {"input_tokens", "prompt_tokens", "input"});
    usage.cached =
        first_count(value, {"cached_input_tokens", "cache_read_input_tokens", "cached_tokens"});
    usage.output = first_count(value, {"output_tokens", "completion_tokens", "output"});
    usage.reasoning = first_count(value, {"reasoning_output_tokens", "reasoning_tokens"});
    const auto total = non_negative_integer(member(&value, "total_tokens"));
    usage.total = total && *total != 0
                      ? *total
                      : usage::saturating_add(usage::saturating_add(usage.input, usage.output),
                                              usage.reasoning);
    return usage;
}

std::optional<std::string> codex_read_model_field(const json* value) {
    if (value == nullptr || !value->is_object()) {
        return std::nullopt;
    }
    for (const json* candidate : {member(value, "model"), member(value, "model_name"),
                                  member(member(value, "metadata"), "model")}) {
        if (auto text = non_blank_text(candidate)) {
            return std::string(*text);
        }
    }
    return std::nullopt;
}

// The pre-filter runs over the whole text: each `"type":"` found is judged by the name after it,
// and only a line holding a wanted name is cut out and parsed; every other byte is looked at
// once by memmem.
std::vector<TokenEvent> codex_parse_session_log(std::string_view text) {
    SessionParser parser;
    const char* const begin = text.data();
    const std::size_t size = text.size();
    std::size_t search = 0;      // where the next marker search starts
    std::size_t line_floor = 0;  // no line starts before this
    while (search < size) {
        const void* found = memmem(begin + search, size - search, kTypeKey.data(), kTypeKey.size());
        if (found == nullptr) {
            break;
        }
        const std::size_t at = static_cast<const char*>(found) - begin;
        const std::size_t name_at = at + kTypeKey.size();
        if (!parser.wanted(text.substr(name_at))) {
            search = at + 1;
            continue;
        }
        const void* prev = memrchr(begin + line_floor, '\n', at - line_floor);
        const std::size_t line_start =
            prev == nullptr ? line_floor : static_cast<const char*>(prev) - begin + 1;
        const void* next = std::memchr(begin + name_at, '\n', size - name_at);
        std::size_t line_end = next == nullptr ? size : static_cast<const char*>(next) - begin;
        const std::size_t after = next == nullptr ? size : line_end + 1;
        if (next != nullptr && line_end > line_start && begin[line_end - 1] == '\r') {
            --line_end;
        }
        parser.line(text.substr(line_start, line_end - line_start));
        search = after;
        line_floor = after;
    }
    return parser.take();
}

}  // namespace tallyfern::providers::codex
