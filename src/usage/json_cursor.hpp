#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/timestamp.hpp"
#include "usage/json_scan.hpp"

namespace tallyfern::usage {

// A strict pull reader over one JSON text, made for the small records of the usage-log cache and
// for picking a few members out of log lines without building a tree. Every read checks the
// grammar; the first failure is kept as a sentence with " at line L column C" and every later
// call fails at once.
class JsonCursor {
  public:
    static constexpr int kMaxDepth = 128;

    explicit JsonCursor(std::string_view text) : text_(text) {}

    bool failed() const { return failed_; }
    const std::string& error() const { return error_; }
    // Records a failure at the current position (only the first one is kept).
    bool fail(std::string message);

    // The next non-white-space character, or '\0' at the end.
    char peek() {
        if (pos_ < text_.size() && static_cast<unsigned char>(text_[pos_]) > ' ') {
            return text_[pos_];
        }
        return peek_past_white_space();
    }
    bool at_null();

    // Objects: begin_object, then next_key until it reports done.
    bool begin_object(std::string_view expected);
    // Reads the separator and the next key; `done` is set at the closing brace. The key view is
    // valid until the next call.
    bool next_key(std::string_view& key, bool& done) {
        // Inline for the compact form: the separator, a short key without escapes and its
        // colon, with nothing between them.
        const std::size_t at = pos_ + (first_ ? 0 : 1);
        if (!failed_ && at + 17 <= text_.size() && (first_ || text_[pos_] == ',') &&
            text_[at] == '"') {
            const char* const body = text_.data() + at + 1;
            if (const char* past = json_scan::skip_short_plain_string(body, body + 16);
                past != nullptr && past < text_.data() + text_.size() && *past == ':') {
                key = std::string_view(body, static_cast<std::size_t>(past - 1 - body));
                pos_ = static_cast<std::size_t>(past - text_.data()) + 1;
                first_ = false;
                done = false;
                return true;
            }
        }
        return next_key_in_full(key, done);
    }
    bool begin_array(std::string_view expected);
    bool next_element(bool& done);

    bool read_string(std::string& out);
    // A string whose view stays valid until the next call (decoded when it has escapes).
    bool read_string_view(std::string_view& out);
    bool read_u64(std::uint64_t& out, std::string_view expected = "u64");
    bool read_u8(std::uint8_t& out);
    bool read_f64(double& out);
    bool read_bool(bool& out);
    bool read_timestamp(Timestamp& out);
    bool read_null();

    // Reads any value (checked, then dropped).
    bool skip_value() {
        // Inline for a short text without escapes.
        if (!failed_ && pos_ + 17 <= text_.size() && text_[pos_] == '"') {
            const char* const body = text_.data() + pos_ + 1;
            if (const char* past = json_scan::skip_short_plain_string(body, body + 16)) {
                pos_ = static_cast<std::size_t>(past - text_.data());
                return true;
            }
        }
        return skip_value_at(depth_);
    }
    // The same without the nesting limit, as a parse tree reads values of any depth; nested
    // values are followed on a stack of their own, not by recursion.
    bool skip_value_any_depth();
    // From now on a number read over by skip_value fails when it is too large for a double, as
    // it does in a parse tree; by default only fractions and exponents are held to that.
    void check_skipped_number_range() { check_range_ = true; }

    // A number token as written (checked against the JSON grammar).
    bool read_number_text(std::string_view& out, bool& integral);

    // Only white space may follow.
    bool finish();

    std::size_t position() const { return pos_; }

  private:
    char peek_past_white_space();
    bool next_key_in_full(std::string_view& key, bool& done);
    bool begin_container(char open, std::string_view expected);
    // Reads up to the next entry of the open object or array: `done` is set at `close`,
    // otherwise a ',' must stand between two entries; `c` is the entry's first character.
    bool next_entry(char close, const char* eof_message, const char* separator_message, char& c,
                    bool& done);
    bool expect_literal(std::string_view word);
    bool scan_string(std::string_view& out);
    bool type_error(std::string_view expected);
    std::string describe_next();
    bool skip_value_at(int depth);
    // After an entry read over by skip_value_at: `closed` at `close`, otherwise past the ','
    // before the next entry.
    bool skip_separator(char close, const char* eof_message, const char* separator_message,
                        bool& closed);

    std::string_view text_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    bool first_ = false;
    bool failed_ = false;
    bool check_range_ = false;
    std::string error_;
    std::string scratch_;
};

// Reads an object member by member: `on_member(key)` is called with the cursor at the member's
// value, reads it and returns false when that fails. `expected` names the value in the error
// when it is no object.
template <class OnMember>
bool for_each_member(JsonCursor& c, std::string_view expected, OnMember&& on_member) {
    if (!c.begin_object(expected)) {
        return false;
    }
    for (;;) {
        std::string_view key;
        bool done = false;
        if (!c.next_key(key, done)) {
            return false;
        }
        if (done) {
            return true;
        }
        if (!on_member(key)) {
            return false;
        }
    }
}

// The first position at or after `p` holding '"', '\\' or a control character; `end` when none.
const char* json_find_string_special(const char* p, const char* end);
// The length of the JSON number at the start of the text; 0 when none stands there.
std::size_t json_number_length(std::string_view text, bool& integral);

// Writers of the compact form.
void append_json_string(std::string& out, std::string_view text);
void append_json_u64(std::string& out, std::uint64_t v);
// Numbers as json::append_json_number writes them; null when absent.
void append_json_optional_f64(std::string& out, const std::optional<double>& v);

}  // namespace tallyfern::usage
