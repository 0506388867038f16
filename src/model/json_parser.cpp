#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "model/json_escape.hpp"
#include "model/json_value.hpp"
#include "model/number_text.hpp"
#include "model/utf8.hpp"

// Building a Document: the text reader, and the conversion of a value nlohmann::json parsed.

namespace tallyfern::json {

class Parser {
  public:
    // Nesting up to this many arrays and objects is accepted.
    static constexpr int max_depth = 128;

    Parser(std::string_view text, Document& doc) : s_(text), doc_(doc) {}

    // An already parsed value, with the text reader's nesting limit: a container deeper than
    // max_depth is cut and the document gets the same fault.
    static Value convert(const nlohmann::json& j, int depth, Document& doc) {
        switch (j.type()) {
            case nlohmann::json::value_t::null:
            case nlohmann::json::value_t::discarded:
                return Value::make_null();
            case nlohmann::json::value_t::boolean:
                return Value::make_bool(j.get<bool>());
            case nlohmann::json::value_t::number_unsigned:
                return Value::make_unsigned(j.get<std::uint64_t>());
            case nlohmann::json::value_t::number_integer: {
                const auto i = j.get<std::int64_t>();
                return i >= 0 ? Value::make_unsigned(static_cast<std::uint64_t>(i))
                              : Value::make_signed(i);
            }
            case nlohmann::json::value_t::number_float:
                return Value::make_double(j.get<double>());
            case nlohmann::json::value_t::string:
                return Value::make_string(j.get_ref<const std::string&>());
            case nlohmann::json::value_t::array:
            case nlohmann::json::value_t::object:
                return convert_container(j, depth, doc);
            case nlohmann::json::value_t::binary:
                break;
        }
        return Value::make_null();
    }

    void run() {
        for (std::size_t i = 0; i < s_.size(); ++i) {
            if (s_[i] == '\n') {
                doc_.line_starts_.push_back(i + 1);
            }
        }
        skip_whitespace();
        if (!parse_value(doc_.root_, 0)) {
            return;
        }
        skip_whitespace();
        if (i_ < s_.size()) {
            peek_fail("trailing characters");
        }
    }

  private:
    static Value convert_container(const nlohmann::json& j, int depth, Document& doc) {
        const bool array = j.is_array();
        Value out = array ? Value::make_array({}) : Value::make_object({});
        if (depth >= max_depth) {
            if (!doc.syntax_error_) {
                doc.syntax_error_ = SyntaxError{"recursion limit exceeded", 0};
            }
            cut(out);
            return out;
        }
        bool complete = true;
        if (array) {
            Array items;
            items.reserve(j.size());
            for (const auto& item : j) {
                items.push_back(convert(item, depth + 1, doc));
                complete = complete && items.back().complete();
            }
            out.data_ = std::move(items);
        } else {
            Object members;
            members.reserve(j.size());
            for (const auto& [key, value] : j.items()) {
                members.push_back(Member{key, 0, convert(value, depth + 1, doc)});
                complete = complete && members.back().value.complete();
            }
            out.data_ = std::move(members);
        }
        if (!complete) {
            cut(out);
        }
        return out;
    }

    bool at_end() const { return i_ >= s_.size(); }
    char peek() const { return s_[i_]; }

    void skip_whitespace() {
        while (i_ < s_.size() &&
               (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r')) {
            ++i_;
        }
    }

    // A fault noticed at the current offset (after what was consumed).
    bool fail(std::string_view message) { return fail_at(message, i_); }
    // A fault noticed on the next, unconsumed byte.
    bool peek_fail(std::string_view message) {
        return fail_at(message, std::min(s_.size(), i_ + 1));
    }
    bool fail_at(std::string_view message, std::size_t offset) {
        if (!doc_.syntax_error_) {
            doc_.syntax_error_ = SyntaxError{std::string(message), offset};
        }
        return false;
    }

    static bool cut(Value& v) {
        v.complete_ = false;
        return false;
    }

    bool parse_value(Value& out, int depth) {
        out.begin_ = i_;
        if (at_end()) {
            return cut(out), peek_fail("EOF while parsing a value");
        }
        bool ok = false;
        switch (peek()) {
            case 'n':
                ok = parse_ident("null");
                if (ok) {
                    out.kind_ = Kind::null;
                }
                break;
            case 't':
            case 'f': {
                const bool value = peek() == 't';
                ok = parse_ident(value ? "true" : "false");
                if (ok) {
                    out.kind_ = Kind::boolean;
                    out.data_ = value;
                }
                break;
            }
            case '"': {
                std::string text;
                ok = parse_string(text);
                if (ok) {
                    out.kind_ = Kind::string;
                    out.data_ = std::move(text);
                }
                break;
            }
            case '[':
                return parse_array(out, depth);
            case '{':
                return parse_object(out, depth);
            default:
                if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
                    ok = parse_number(out);
                } else {
                    return cut(out), peek_fail("expected value");
                }
        }
        if (!ok) {
            out.kind_ = Kind::missing;
            out.data_ = std::monostate{};
            return cut(out);
        }
        out.end_ = i_;
        return true;
    }

    bool parse_ident(std::string_view word) {
        ++i_;
        for (std::size_t k = 1; k < word.size(); ++k) {
            if (at_end()) {
                return fail("EOF while parsing a value");
            }
            const char c = s_[i_++];
            if (c != word[k]) {
                return fail("expected ident");
            }
        }
        return true;
    }

    static bool digit(char c) { return c >= '0' && c <= '9'; }

    bool parse_number(Value& out) {
        const std::size_t start = i_;
        bool negative = false;
        if (peek() == '-') {
            negative = true;
            ++i_;
            if (at_end()) {
                return fail("EOF while parsing a value");
            }
        }
        const char first = s_[i_++];
        if (first == '0') {
            if (!at_end() && digit(peek())) {
                return peek_fail("invalid number");
            }
        } else if (digit(first)) {
            while (!at_end() && digit(peek())) {
                ++i_;
            }
        } else {
            return fail("invalid number");
        }
        bool is_float = false;
        if (!at_end() && peek() == '.') {
            is_float = true;
            ++i_;
            if (at_end() || !digit(peek())) {
                return peek_fail("invalid number");
            }
            while (!at_end() && digit(peek())) {
                ++i_;
            }
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            is_float = true;
            ++i_;
            if (!at_end() && (peek() == '+' || peek() == '-')) {
                ++i_;
            }
            if (at_end() || !digit(peek())) {
                return peek_fail("invalid number");
            }
            while (!at_end() && digit(peek())) {
                ++i_;
            }
        }
        const std::string_view text = s_.substr(start, i_ - start);
        if (!is_float) {
            const std::string_view magnitude = negative ? text.substr(1) : text;
            std::uint64_t value = 0;
            bool fits = true;
            for (const char c : magnitude) {
                const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
                if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
                    fits = false;
                    break;
                }
                value = value * 10 + d;
            }
            if (fits && !negative) {
                out.kind_ = Kind::unsigned_integer;
                out.data_ = value;
                return true;
            }
            if (fits && negative && value != 0 && value <= (std::uint64_t{1} << 63)) {
                out.kind_ = Kind::signed_integer;
                out.data_ = static_cast<std::int64_t>(0 - value);
                return true;
            }
        }
        const double value = decimal_to_f64(text);
        if (std::isinf(value)) {
            return fail("number out of range");
        }
        out.kind_ = Kind::floating;
        out.data_ = value;
        return true;
    }

    bool parse_hex4(std::uint32_t& out) {
        out = 0;
        for (int k = 0; k < 4; ++k) {
            if (at_end()) {
                return fail("EOF while parsing a string");
            }
            const int h = hex_digit_value(s_[i_++]);
            if (h < 0) {
                return fail("invalid escape");
            }
            out = out * 16 + static_cast<std::uint32_t>(h);
        }
        return true;
    }

    bool parse_string(std::string& out) {
        ++i_;  // opening quote
        while (true) {
            const std::size_t run = i_;
            while (i_ < s_.size()) {
                const auto c = static_cast<unsigned char>(s_[i_]);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) {
                    break;
                }
                ++i_;
            }
            out.append(s_.substr(run, i_ - run));
            if (at_end()) {
                return fail("EOF while parsing a string");
            }
            const auto c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                ++i_;
                return true;
            }
            if (c >= 0x80) {
                const std::size_t length = utf8::sequence_length(s_, i_);
                if (length == 0) {
                    ++i_;
                    return fail("invalid unicode code point");
                }
                out.append(s_.substr(i_, length));
                i_ += length;
                continue;
            }
            if (c < 0x20) {
                ++i_;
                return fail("control character (\\u0000-\\u001F) found while parsing a string");
            }
            ++i_;  // backslash
            if (at_end()) {
                return fail("EOF while parsing a string");
            }
            const char e = s_[i_++];
            if (const int simple = simple_escape_value(e); simple >= 0) {
                out.push_back(static_cast<char>(simple));
                continue;
            }
            if (e != 'u') {
                return fail("invalid escape");
            }
            std::uint32_t cp = 0;
            if (!parse_hex4(cp)) {
                return false;
            }
            if (cp >= 0xDC00 && cp <= 0xDFFF) {
                return fail("lone leading surrogate in hex escape");
            }
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') {
                    if (i_ < s_.size()) {
                        ++i_;
                    }
                    return fail("unexpected end of hex escape");
                }
                i_ += 2;
                std::uint32_t low = 0;
                if (!parse_hex4(low)) {
                    return false;
                }
                if (low < 0xDC00 || low > 0xDFFF) {
                    return fail("lone leading surrogate in hex escape");
                }
                cp = utf8::from_surrogates(cp, low);
            }
            utf8::append(out, cp);
        }
    }

    // Children are gathered on shared scratch stacks and moved into an exactly sized container
    // when it closes (or breaks off), so a growing container never moves its children twice.
    bool close_array(Value& out, std::size_t base, bool ok) {
        auto& items = std::get<Array>(out.data_);
        items.reserve(item_stack_.size() - base);
        for (std::size_t k = base; k < item_stack_.size(); ++k) {
            items.push_back(std::move(item_stack_[k]));
        }
        item_stack_.resize(base);
        if (ok) {
            out.end_ = i_;
            return true;
        }
        return cut(out);
    }

    bool close_object(Value& out, std::size_t base, bool ok) {
        auto& members = std::get<Object>(out.data_);
        members.reserve(member_stack_.size() - base);
        for (std::size_t k = base; k < member_stack_.size(); ++k) {
            members.push_back(std::move(member_stack_[k]));
        }
        member_stack_.resize(base);
        if (ok) {
            out.end_ = i_;
            return true;
        }
        return cut(out);
    }

    bool parse_array(Value& out, int depth) {
        out.kind_ = Kind::array;
        out.data_ = Array{};
        if (depth >= max_depth) {
            return cut(out), peek_fail("recursion limit exceeded");
        }
        ++i_;
        const std::size_t base = item_stack_.size();
        bool first = true;
        while (true) {
            skip_whitespace();
            if (at_end()) {
                peek_fail("EOF while parsing a list");
                return close_array(out, base, false);
            }
            if (peek() == ']') {
                ++i_;
                return close_array(out, base, true);
            }
            if (!first) {
                if (peek() != ',') {
                    peek_fail("expected `,` or `]`");
                    return close_array(out, base, false);
                }
                ++i_;
                skip_whitespace();
                if (at_end()) {
                    peek_fail("EOF while parsing a value");
                    return close_array(out, base, false);
                }
                if (peek() == ']') {
                    peek_fail("trailing comma");
                    return close_array(out, base, false);
                }
            }
            first = false;
            Value item;
            const bool ok = parse_value(item, depth + 1);
            item_stack_.push_back(std::move(item));
            if (!ok) {
                return close_array(out, base, false);
            }
        }
    }

    bool parse_object(Value& out, int depth) {
        out.kind_ = Kind::object;
        out.data_ = Object{};
        if (depth >= max_depth) {
            return cut(out), peek_fail("recursion limit exceeded");
        }
        ++i_;
        const std::size_t base = member_stack_.size();
        bool first = true;
        while (true) {
            skip_whitespace();
            if (at_end()) {
                peek_fail("EOF while parsing an object");
                return close_object(out, base, false);
            }
            if (peek() == '}') {
                ++i_;
                return close_object(out, base, true);
            }
            if (!first) {
                if (peek() != ',') {
                    peek_fail("expected `,` or `}`");
                    return close_object(out, base, false);
                }
                ++i_;
                skip_whitespace();
                if (at_end()) {
                    peek_fail("EOF while parsing a value");
                    return close_object(out, base, false);
                }
                if (peek() == '}') {
                    peek_fail("trailing comma");
                    return close_object(out, base, false);
                }
            }
            first = false;
            if (peek() != '"') {
                peek_fail("key must be a string");
                return close_object(out, base, false);
            }
            std::string key;
            if (!parse_string(key)) {
                return close_object(out, base, false);
            }
            const std::size_t key_end = i_;
            Value value;
            bool ok = true;
            skip_whitespace();
            if (at_end()) {
                value.begin_ = i_;
                cut(value);
                ok = peek_fail("EOF while parsing an object");
            } else if (peek() != ':') {
                value.begin_ = i_;
                cut(value);
                ok = peek_fail("expected `:`");
            } else {
                ++i_;
                skip_whitespace();
                ok = parse_value(value, depth + 1);
            }
            member_stack_.push_back(Member{std::move(key), key_end, std::move(value)});
            if (!ok) {
                return close_object(out, base, false);
            }
        }
    }

    std::string_view s_;
    std::size_t i_ = 0;
    Document& doc_;
    std::vector<Value> item_stack_;
    std::vector<Member> member_stack_;
};

Document Document::parse(std::string_view text) {
    Document doc;
    Parser(text, doc).run();
    return doc;
}

Document Document::from_parsed(const nlohmann::json& value) {
    Document doc;
    doc.from_text_ = false;
    doc.root_ = Parser::convert(value, 0, doc);
    return doc;
}

}  // namespace tallyfern::json
