#pragma once

// A reader of SVG path data: the whole path-data grammar, one segment at a time.

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tallyfern::tray_icon {

// One segment as written: its command letter (the implied repeat of a move is a line, `L` or
// `l`) and its numbers (an arc's two flags as 0 or 1).
struct SvgPathSegment {
    char command = 0;
    std::array<double, 7> args{};
    std::size_t arg_count = 0;
};

class SvgPathReader {
  public:
    explicit SvgPathReader(std::string_view data) : data_(data) {}

    // The next segment, nothing at the end of the data, or the grammar error.
    [[nodiscard]] std::expected<std::optional<SvgPathSegment>, std::string> next();

  private:
    void skip_separators();
    void skip_comma_separator();
    [[nodiscard]] std::expected<double, std::string> number();
    [[nodiscard]] std::expected<double, std::string> flag();
    std::string error_here(std::string_view what) const;

    std::string_view data_;
    std::size_t at_ = 0;
    // The command that a coordinate group without its own letter repeats.
    char repeat_ = 0;
};

}  // namespace tallyfern::tray_icon
