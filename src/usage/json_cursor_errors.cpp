#include "usage/json_cursor.hpp"

#include <string>

// The failure sentences of the cursor: where it stopped and what stood there.

namespace tallyfern::usage {

namespace {

constexpr bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

bool JsonCursor::fail(std::string message) {
    if (failed_) {
        return false;
    }
    failed_ = true;
    std::size_t line = 1;
    std::size_t column = 0;
    const std::size_t end = pos_ < text_.size() ? pos_ + 1 : text_.size();
    for (std::size_t i = 0; i < end; ++i) {
        if (text_[i] == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    error_ = std::move(message);
    error_ += " at line ";
    error_ += std::to_string(line);
    error_ += " column ";
    error_ += std::to_string(column);
    return false;
}

std::string JsonCursor::describe_next() {
    const char c = peek();
    const std::size_t saved = pos_;
    std::string found;
    if (c == '"') {
        std::string_view s;
        const bool saved_failed = failed_;
        if (scan_string(s)) {
            found = "string \"";
            found.append(s);
            found.push_back('"');
        } else {
            found = "string";
        }
        failed_ = saved_failed;
    } else if (c == '-' || is_digit(c)) {
        std::string_view num;
        bool integral = false;
        if (read_number_text(num, integral)) {
            found = integral ? "integer `" : "floating point `";
            found.append(num);
            found.push_back('`');
        } else {
            found = "number";
        }
    } else if (c == 't' || c == 'f') {
        found = c == 't' ? "boolean `true`" : "boolean `false`";
    } else if (c == 'n') {
        found = "null";
    } else if (c == '{') {
        found = "map";
    } else if (c == '[') {
        found = "sequence";
    } else {
        found = "value";
    }
    pos_ = saved;
    return found;
}

bool JsonCursor::type_error(std::string_view expected) {
    if (failed_) {
        return false;
    }
    const char c = peek();
    if (c == '\0') {
        return fail("EOF while parsing a value");
    }
    if (c != '"' && c != '-' && !is_digit(c) && c != 't' && c != 'f' && c != 'n' && c != '{' &&
        c != '[') {
        return fail("expected value");
    }
    std::string message = "invalid type: ";
    message += describe_next();
    message += ", expected ";
    message += expected;
    return fail(std::move(message));
}

}  // namespace tallyfern::usage
