#include "providers/claude/usage_log.hpp"

#include <array>
#include <cstring>
#include <string>

#include "model/text.hpp"
#include "usage/log_timestamp.hpp"

namespace tallyfern::providers::claude {

namespace {

constexpr std::string_view kUsageMarker = "\"usage\":{";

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

const json::Value* member(const json::Value& object, std::string_view key) {
    return object.kind() == json::Kind::object ? object.find(key) : nullptr;
}

const std::string* string_member(const json::Value& object, std::string_view key) {
    const json::Value* v = member(object, key);
    return v != nullptr && v->kind() == json::Kind::string ? &v->as_string() : nullptr;
}

std::optional<std::uint64_t> count_member(const json::Value& object, std::string_view key) {
    const json::Value* v = member(object, key);
    if (v != nullptr && v->kind() == json::Kind::unsigned_integer) {
        return v->as_unsigned();
    }
    return std::nullopt;
}

bool is_empty_string(const json::Value& object, std::string_view key) {
    const std::string* s = string_member(object, key);
    return s != nullptr && s->empty();
}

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

std::optional<std::string> optional_text(const std::string* s) {
    return s != nullptr ? std::optional<std::string>(*s) : std::nullopt;
}

}  // namespace

bool claude_line_has_no_null_fields(std::string_view line) {
    if (line.find(":null") == std::string_view::npos) {
        return true;
    }
    for (std::string_view text : kNullTexts) {
        if (line.find(text) != std::string_view::npos) {
            return false;
        }
    }
    return true;
}

bool parse_claude_speed(std::string_view speed) {
    return speed != "standard" && speed != "fast";
}

std::pair<std::uint64_t, std::uint64_t> claude_ephemeral_cache_fields(const json::Value& value) {
    return {count_member(value, "ephemeral_5m_input_tokens").value_or(0),
            count_member(value, "ephemeral_1h_input_tokens").value_or(0)};
}

std::optional<ClaudeTokenEvent> claude_parse_usage_fields(
    Timestamp timestamp, std::optional<std::string> model, const json::Value& usage,
    std::optional<std::string> message_id, std::optional<std::string> request_id, bool sidechain,
    std::optional<double> cost_usd) {
    const auto input = count_member(usage, "input_tokens");
    const auto output = count_member(usage, "output_tokens");
    if (!input || !output) {
        return std::nullopt;
    }
    ClaudeTokenEvent event;
    if (const std::string* speed = string_member(usage, "speed")) {
        if (parse_claude_speed(*speed)) {
            return std::nullopt;
        }
        event.has_speed = true;
        event.is_fast = *speed == "fast";
    }
    if (const json::Value* creation = member(usage, "cache_creation")) {
        std::tie(event.cache_write_5m, event.cache_write_1h) =
            claude_ephemeral_cache_fields(*creation);
    } else {
        event.cache_write_5m = count_member(usage, "cache_creation_input_tokens").value_or(0);
    }
    event.cache_read = count_member(usage, "cache_read_input_tokens").value_or(0);
    event.timestamp = timestamp;
    event.model = std::move(model);
    event.input = *input;
    event.output = *output;
    event.message_id = std::move(message_id);
    event.request_id = std::move(request_id);
    event.sidechain = sidechain;
    event.cost_usd = cost_usd;
    return event;
}

std::optional<std::vector<ClaudeTokenEvent>> claude_parse_usage_line(std::string_view line) {
    const json::Document document = json::Document::parse(line);
    if (document.syntax_error()) {
        return std::nullopt;
    }
    const json::Value& root = document.root();
    const std::string* timestamp_text = string_member(root, "timestamp");
    if (timestamp_text == nullptr) {
        return std::nullopt;
    }
    const auto timestamp = usage::parse_log_timestamp(*timestamp_text);
    const json::Value* message = member(root, "message");
    if (!timestamp || message == nullptr) {
        return std::nullopt;
    }
    if (const std::string* version = string_member(root, "version");
        version != nullptr && !version_ok(*version)) {
        return std::nullopt;
    }
    if (is_empty_string(root, "sessionId") || is_empty_string(root, "requestId") ||
        is_empty_string(*message, "id") || is_empty_string(*message, "model")) {
        return std::nullopt;
    }
    const json::Value* usage = member(*message, "usage");
    if (usage == nullptr) {
        return std::nullopt;
    }
    const auto message_id = optional_text(string_member(*message, "id"));
    const auto request_id = optional_text(string_member(root, "requestId"));
    const json::Value* sidechain_value = member(root, "isSidechain");
    const bool sidechain = sidechain_value != nullptr &&
                           sidechain_value->kind() == json::Kind::boolean &&
                           sidechain_value->as_bool();
    std::optional<std::string> model;
    if (const std::string* m = string_member(*message, "model")) {
        const std::string_view trimmed = trim_unicode(*m);
        if (!trimmed.empty() && trimmed != "<synthetic>") {
            model = std::string(trimmed);
        }
    }
    std::optional<double> cost;
    if (const json::Value* c = member(root, "costUSD"); c != nullptr && c->is_number()) {
        cost = c->as_double();
    }

    auto main = claude_parse_usage_fields(*timestamp, std::move(model), *usage, message_id,
                                          request_id, sidechain, cost);
    if (!main) {
        return std::nullopt;
    }
    std::vector<ClaudeTokenEvent> events;
    events.push_back(std::move(*main));
    const json::Value* iterations = member(*usage, "iterations");
    if (iterations == nullptr || iterations->kind() != json::Kind::array) {
        return events;
    }
    std::size_t advisors = 0;
    for (const json::Value& element : iterations->items()) {
        const std::string* type = string_member(element, "type");
        const std::string* advisor_model = string_member(element, "model");
        if (type == nullptr || *type != "advisor_message" || advisor_model == nullptr ||
            advisor_model->empty()) {
            continue;
        }
        std::optional<std::string> id;
        if (message_id) {
            id = *message_id + ":advisor:" + std::to_string(advisors);
        }
        if (auto advisor =
                claude_parse_usage_fields(*timestamp, *advisor_model, element, std::move(id),
                                          request_id, sidechain, std::nullopt)) {
            events.push_back(std::move(*advisor));
            ++advisors;
        }
    }
    return events;
}

std::vector<ClaudeTokenEvent> claude_parse_usage_log(std::string_view text) {
    std::vector<ClaudeTokenEvent> events;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        const char* line_end = nl != nullptr ? static_cast<const char*>(nl) : end;
        const char* stop = line_end;
        if (nl != nullptr && stop > p && stop[-1] == '\r') {
            --stop;
        }
        const std::string_view line(p, static_cast<std::size_t>(stop - p));
        if (line.find(kUsageMarker) != std::string_view::npos &&
            claude_line_has_no_null_fields(line)) {
            if (auto read = claude_parse_usage_line(line)) {
                for (ClaudeTokenEvent& event : *read) {
                    events.push_back(std::move(event));
                }
            }
        }
        p = nl != nullptr ? line_end + 1 : end;
    }
    return events;
}

}  // namespace tallyfern::providers::claude
