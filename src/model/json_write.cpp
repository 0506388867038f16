#include "model/json_write.hpp"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "model/number_text.hpp"

namespace tallyfern::json {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence at text[i], or 0.
std::size_t utf8_length(std::string_view text, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t cp = 0;
    std::uint32_t min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    if (i + length > text.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return length;
}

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

void append_quoted(std::string& out, std::string_view text) {
    out.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t length = utf8_length(text, i);
            if (length == 0) {
                out += "\xEF\xBF\xBD";
                ++i;
            } else {
                out.append(text.substr(i, length));
                i += length;
            }
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(hex_digits[c >> 4]);
                    out.push_back(hex_digits[c & 0xF]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
        ++i;
    }
    out.push_back('"');
}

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
    if (!std::isfinite(value)) {
        out_ += "null";
        return;
    }
    append_f64(out_, value);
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
