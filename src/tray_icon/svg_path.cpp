#include "tray_icon/svg_path.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace tallyfern::tray_icon {
namespace {

bool is_separator(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool starts_number(char c) {
    return is_digit(c) || c == '+' || c == '-' || c == '.';
}

// The count of numbers one coordinate group of the command takes; 0 for close, -1 for an
// unknown letter.
int group_size(char command) {
    switch (command) {
        case 'M':
        case 'm':
        case 'L':
        case 'l':
        case 'T':
        case 't':
            return 2;
        case 'H':
        case 'h':
        case 'V':
        case 'v':
            return 1;
        case 'C':
        case 'c':
            return 6;
        case 'S':
        case 's':
        case 'Q':
        case 'q':
            return 4;
        case 'A':
        case 'a':
            return 7;
        case 'Z':
        case 'z':
            return 0;
        default:
            return -1;
    }
}

}  // namespace

void SvgPathReader::skip_separators() {
    while (at_ < data_.size() && is_separator(data_[at_])) {
        ++at_;
    }
}

void SvgPathReader::skip_comma_separator() {
    skip_separators();
    if (at_ < data_.size() && data_[at_] == ',') {
        ++at_;
        skip_separators();
    }
}

std::string SvgPathReader::error_here(std::string_view what) const {
    if (at_ >= data_.size()) {
        return fmt::format("path data ends where {} is expected", what);
    }
    return fmt::format("{} expected at offset {}", what, at_);
}

std::expected<double, std::string> SvgPathReader::number() {
    // sign? (digits ('.' digits?)? | '.' digits) (('e'|'E') sign? digits)?
    const std::size_t start = at_;
    std::size_t i = at_;
    if (i < data_.size() && (data_[i] == '+' || data_[i] == '-')) {
        ++i;
    }
    std::size_t digits = 0;
    while (i < data_.size() && is_digit(data_[i])) {
        ++i;
        ++digits;
    }
    if (i < data_.size() && data_[i] == '.') {
        ++i;
        while (i < data_.size() && is_digit(data_[i])) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0) {
        return std::unexpected(error_here("a number"));
    }
    if (i < data_.size() && (data_[i] == 'e' || data_[i] == 'E')) {
        std::size_t e = i + 1;
        if (e < data_.size() && (data_[e] == '+' || data_[e] == '-')) {
            ++e;
        }
        if (e < data_.size() && is_digit(data_[e])) {
            while (e < data_.size() && is_digit(data_[e])) {
                ++e;
            }
            i = e;
        }
    }
    // from_chars takes no leading '+'.
    const std::size_t text_start = data_[start] == '+' ? start + 1 : start;
    double value = 0;
    const auto result = std::from_chars(data_.data() + text_start, data_.data() + i, value);
    if (result.ec == std::errc::result_out_of_range) {
        value = data_[start] == '-' ? -HUGE_VAL : HUGE_VAL;
    } else if (result.ec != std::errc() || result.ptr != data_.data() + i) {
        return std::unexpected(error_here("a number"));
    }
    at_ = i;
    return value;
}

std::expected<double, std::string> SvgPathReader::flag() {
    if (at_ < data_.size() && (data_[at_] == '0' || data_[at_] == '1')) {
        return data_[at_++] == '1' ? 1.0 : 0.0;
    }
    return std::unexpected(error_here("an arc flag (0 or 1)"));
}

std::expected<std::optional<SvgPathSegment>, std::string> SvgPathReader::next() {
    skip_separators();
    if (at_ >= data_.size()) {
        return std::optional<SvgPathSegment>();
    }
    SvgPathSegment segment;
    const char c = data_[at_];
    if (starts_number(c)) {
        if (repeat_ == 0) {
            return std::unexpected(error_here("a move command"));
        }
        if (group_size(repeat_) == 0) {
            return std::unexpected(error_here("a command letter"));
        }
        segment.command = repeat_;
    } else {
        if (group_size(c) < 0) {
            return std::unexpected(error_here("a command letter"));
        }
        if (repeat_ == 0 && c != 'M' && c != 'm') {
            return std::unexpected(error_here("a move command"));
        }
        segment.command = c;
        ++at_;
        skip_separators();
    }
    const int size = group_size(segment.command);
    const bool arc = segment.command == 'A' || segment.command == 'a';
    for (int i = 0; i < size; ++i) {
        if (i > 0) {
            skip_comma_separator();
        }
        auto value = arc && (i == 3 || i == 4) ? flag() : number();
        if (!value) {
            return std::unexpected(value.error());
        }
        segment.args[static_cast<std::size_t>(i)] = *value;
    }
    segment.arg_count = static_cast<std::size_t>(size);
    if (size > 0) {
        skip_comma_separator();
    }
    // The repeats of a move are lines.
    switch (segment.command) {
        case 'M':
            repeat_ = 'L';
            break;
        case 'm':
            repeat_ = 'l';
            break;
        default:
            repeat_ = segment.command;
    }
    return segment;
}

}  // namespace tallyfern::tray_icon
