#pragma once

// A parsed JSON document that keeps what record readers need and nlohmann's tree drops: every
// object member in document order (duplicates included), the byte offsets where each value
// starts and ends, and, when the text is malformed, everything parsed before the fault together
// with the fault itself. Record readers (model/json_read.hpp) walk this tree in document order
// and meet the syntax error exactly where a streaming reader would.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tallyfern::json {

class Value;
struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;

enum class Kind : std::uint8_t {
    missing,  // a value the text broke off before (see Document::syntax_error)
    null,
    boolean,
    unsigned_integer,  // a JSON integer >= 0 that fits 64 bits
    signed_integer,    // a negative JSON integer that fits 64 bits
    floating,          // any other JSON number (fraction, exponent, -0, out of integer range)
    string,
    array,
    object,
};

class Value {
  public:
    Value() = default;

    Kind kind() const { return kind_; }
    bool is_number() const {
        return kind_ == Kind::unsigned_integer || kind_ == Kind::signed_integer ||
               kind_ == Kind::floating;
    }
    // False when this value, or something inside it, was cut off by the document's syntax error.
    bool complete() const { return complete_; }

    bool as_bool() const { return std::get<bool>(data_); }
    std::uint64_t as_unsigned() const { return std::get<std::uint64_t>(data_); }
    std::int64_t as_signed() const { return std::get<std::int64_t>(data_); }
    // Any number as the nearest 64-bit float.
    double as_double() const;
    const std::string& as_string() const { return std::get<std::string>(data_); }
    const Array& items() const { return std::get<Array>(data_); }
    const Object& members() const { return std::get<Object>(data_); }

    // The last member with exactly this key, or null (objects only).
    const Value* find(std::string_view key) const;

    // Byte offsets in the source text: the first byte of the value and one past its last byte.
    // Both are 0 for a value built from an already parsed value.
    std::size_t begin() const { return begin_; }
    std::size_t end() const { return end_; }

    static Value make_null() { return Value(Kind::null, std::monostate{}); }
    static Value make_bool(bool b) { return Value(Kind::boolean, b); }
    static Value make_unsigned(std::uint64_t u) { return Value(Kind::unsigned_integer, u); }
    static Value make_signed(std::int64_t i) { return Value(Kind::signed_integer, i); }
    static Value make_double(double d) { return Value(Kind::floating, d); }
    static Value make_string(std::string s) { return Value(Kind::string, std::move(s)); }
    static Value make_array(Array a) { return Value(Kind::array, std::move(a)); }
    static Value make_object(Object o) { return Value(Kind::object, std::move(o)); }

  private:
    friend class Parser;
    using Data = std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double,
                              std::string, Array, Object>;
    template <class T>
    Value(Kind kind, T&& data) : kind_(kind), data_(std::forward<T>(data)) {}

    Kind kind_ = Kind::missing;
    bool complete_ = true;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    Data data_;
};

struct Member {
    std::string key;
    std::size_t key_end = 0;  // one past the key's closing quote
    Value value;
};

struct Position {
    std::size_t line = 1;    // 1-based
    std::size_t column = 0;  // 1-based column of the byte before the offset (0 at a line start)
    friend bool operator==(const Position&, const Position&) = default;
};

struct SyntaxError {
    std::string message;  // e.g. "trailing characters", "EOF while parsing a value"
    std::size_t offset = 0;
};

class Document {
  public:
    // Parses text. Never fails: a malformed text yields the part parsed before the fault, with
    // the fault in syntax_error(). Nesting deeper than 128 arrays/objects is a fault, and so is
    // anything but white space after the value ("trailing characters").
    static Document parse(std::string_view text);
    // An already parsed value: object members in ascending byte order of their keys, each key
    // once. Readers add no positions to failures of such a document. Nesting deeper than 128
    // arrays/objects is a fault, as in parse().
    static Document from_parsed(const nlohmann::json& value);
    // Parses text into an already parsed value as from_parsed() would see it (members sorted by
    // key, a repeated key keeping its later value). A malformed text gives its syntax failure.
    static std::optional<Document> parse_merged(std::string_view text, std::string* error);

    const Value& root() const { return root_; }
    bool from_text() const { return from_text_; }
    const std::optional<SyntaxError>& syntax_error() const { return syntax_error_; }
    // Line and column of a byte offset, counted as the failure texts count them.
    Position position(std::size_t offset) const;
    // "<message> at line L column C" for text documents, the message alone otherwise.
    std::string locate(std::string_view message, std::size_t offset) const;
    // The syntax error with its position (text documents with a fault only).
    std::string syntax_error_text() const;

  private:
    friend class Parser;
    Value root_;
    bool from_text_ = true;
    std::optional<SyntaxError> syntax_error_;
    std::vector<std::size_t> line_starts_;  // offsets just after each line feed
};

}  // namespace tallyfern::json
