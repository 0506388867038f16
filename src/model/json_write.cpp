#include "model/json_write.hpp"

#include <charconv>

#include <nlohmann/json.hpp>

#include "model/number_text.hpp"

namespace tallyfern::json {
namespace {

template <class J>
void write_nlohmann(Writer& w, const J& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::discarded:
        case nlohmann::json::value_t::binary:
            w.null();
            return;
        case nlohmann::json::value_t::boolean:
            w.boolean(value.template get<bool>());
            return;
        case nlohmann::json::value_t::number_unsigned:
            w.integer(value.template get<std::uint64_t>());
            return;
        case nlohmann::json::value_t::number_integer:
            w.integer(value.template get<std::int64_t>());
            return;
        case nlohmann::json::value_t::number_float:
            w.number(value.template get<double>());
            return;
        case nlohmann::json::value_t::string:
            w.string(value.template get_ref<const std::string&>());
            return;
        case nlohmann::json::value_t::array:
            w.begin_array();
            for (const auto& item : value) {
                write_nlohmann(w, item);
            }
            w.end_array();
            return;
        case nlohmann::json::value_t::object:
            w.begin_object();
            for (const auto& [key, item] : value.items()) {
                w.key(key);
                write_nlohmann(w, item);
            }
            w.end_object();
            return;
    }
}

}  // namespace

void Writer::newline_indent() {
    out_.push_back('\n');
    out_.append(levels_.size() * 2, ' ');
}

void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (levels_.empty()) {
        return;
    }
    Level& level = levels_.back();
    if (level.count++ > 0) {
        out_.push_back(',');
    }
    if (pretty_) {
        newline_indent();
    }
}

void Writer::null() {
    before_value();
    out_ += "null";
}

void Writer::boolean(bool value) {
    before_value();
    out_ += value ? "true" : "false";
}

void Writer::number(double value) {
    before_value();
    append_json_number(out_, value);
}

void Writer::integer(std::uint64_t value) {
    before_value();
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out_.append(buffer, result.ptr);
}

void Writer::integer(std::int64_t value) {
    before_value();
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out_.append(buffer, result.ptr);
}

void Writer::string(std::string_view text) {
    before_value();
    append_quoted(out_, text);
}

void Writer::begin_object() {
    before_value();
    out_.push_back('{');
    levels_.push_back(Level{true, 0});
}

void Writer::key(std::string_view name) {
    Level& level = levels_.back();
    if (level.count++ > 0) {
        out_.push_back(',');
    }
    if (pretty_) {
        newline_indent();
    }
    append_quoted(out_, name);
    out_ += pretty_ ? ": " : ":";
    after_key_ = true;
}

void Writer::end_object() {
    const bool had_members = levels_.back().count > 0;
    levels_.pop_back();
    if (pretty_ && had_members) {
        newline_indent();
    }
    out_.push_back('}');
}

void Writer::begin_array() {
    before_value();
    out_.push_back('[');
    levels_.push_back(Level{false, 0});
}

void Writer::end_array() {
    const bool had_items = levels_.back().count > 0;
    levels_.pop_back();
    if (pretty_ && had_items) {
        newline_indent();
    }
    out_.push_back(']');
}

void Writer::raw(std::string_view json) {
    before_value();
    out_.append(json);
}

void write_value(Writer& w, const nlohmann::json& value) {
    write_nlohmann(w, value);
}
void write_value(Writer& w, const nlohmann::ordered_json& value) {
    write_nlohmann(w, value);
}

}  // namespace tallyfern::json
