#include "providers/claude/retry_after.hpp"

#include <array>
#include <charconv>

#include "model/text.hpp"

namespace tallyfern::providers::claude {

namespace {

constexpr std::array<std::string_view, 7> kWeekdays = {"mon", "tue", "wed", "thu",
                                                       "fri", "sat", "sun"};
constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                      "jul", "aug", "sep", "oct", "nov", "dec"};

struct Zone {
    std::string_view name;
    int hours;
};
constexpr std::array<Zone, 11> kZones = {{{"ut", 0},
                                          {"gmt", 0},
                                          {"z", 0},
                                          {"est", -5},
                                          {"edt", -4},
                                          {"cst", -6},
                                          {"cdt", -5},
                                          {"mst", -7},
                                          {"mdt", -6},
                                          {"pst", -8},
                                          {"pdt", -7}}};

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

class Cursor {
  public:
    explicit Cursor(std::string_view text) : text_(text) {}

    bool at_end() const { return pos_ == text_.size(); }
    // Skips blanks; true when there were any.
    bool blanks() {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && is_blank(text_[pos_])) {
            ++pos_;
        }
        return pos_ > start;
    }
    bool literal(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    // A run of letters, lower-cased.
    std::string word() {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && is_letter(text_[pos_])) {
            ++pos_;
        }
        return ascii_lowercase(text_.substr(start, pos_ - start));
    }
    // Between min and max digits; the count read goes to `digits`.
    std::optional<std::int64_t> number(std::size_t min, std::size_t max,
                                       std::size_t* digits = nullptr) {
        std::int64_t value = 0;
        std::size_t count = 0;
        while (pos_ < text_.size() && is_digit(text_[pos_]) && count < max) {
            value = value * 10 + (text_[pos_++] - '0');
            ++count;
        }
        if (count < min || (pos_ < text_.size() && is_digit(text_[pos_]))) {
            return std::nullopt;
        }
        if (digits != nullptr) {
            *digits = count;
        }
        return value;
    }
    std::size_t position() const { return pos_; }
    void reset(std::size_t pos) { pos_ = pos; }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

template <std::size_t N>
std::optional<unsigned> index_of(const std::array<std::string_view, N>& names,
                                 std::string_view word) {
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == word) {
            return static_cast<unsigned>(i);
        }
    }
    return std::nullopt;
}

// The offset east of UTC in seconds of a named zone.
std::optional<std::int64_t> zone_offset(Cursor& in) {
    const std::string name = in.word();
    for (const auto& zone : kZones) {
        if (zone.name == name) {
            return std::int64_t{zone.hours} * 3600;
        }
    }
    if (name.size() == 1 && name != "j") {
        return 0;  // military zones carry no reliable offset and count as UTC
    }
    return std::nullopt;
}

std::optional<std::int64_t> numeric_zone(Cursor& in) {
    const std::size_t start = in.position();
    int sign = 0;
    if (in.literal('+')) {
        sign = 1;
    } else if (in.literal('-')) {
        sign = -1;
    } else {
        return std::nullopt;
    }
    std::size_t digits = 0;
    auto value = in.number(4, 4, &digits);
    if (!value || *value % 100 >= 60) {
        in.reset(start);
        return std::nullopt;
    }
    return sign * ((*value / 100) * 3600 + (*value % 100) * 60);
}

}  // namespace

std::optional<Timestamp> parse_rfc2822(std::string_view text) {
    Cursor in(text);
    in.blanks();
    const std::size_t start = in.position();
    if (auto weekday = in.word(); !weekday.empty()) {
        if (!index_of(kWeekdays, weekday)) {
            return std::nullopt;
        }
        in.blanks();
        if (!in.literal(',')) {
            return std::nullopt;
        }
        in.blanks();
    } else {
        in.reset(start);
    }
    const auto day = in.number(1, 2);
    if (!day || !in.blanks()) {
        return std::nullopt;
    }
    const auto month = index_of(kMonths, in.word());
    if (!month || !in.blanks()) {
        return std::nullopt;
    }
    std::size_t year_digits = 0;
    auto year = in.number(2, 9, &year_digits);
    if (!year || !in.blanks()) {
        return std::nullopt;
    }
    if (year_digits == 2) {
        *year += *year < 50 ? 2000 : 1900;
    } else if (year_digits == 3) {
        *year += 1900;
    }
    const auto hour = in.number(2, 2);
    if (!hour || !in.literal(':')) {
        return std::nullopt;
    }
    const auto minute = in.number(2, 2);
    if (!minute) {
        return std::nullopt;
    }
    std::int64_t second = 0;
    if (in.literal(':')) {
        const auto read = in.number(2, 2);
        if (!read) {
            return std::nullopt;
        }
        second = *read;
    }
    if (!in.blanks()) {
        return std::nullopt;
    }
    std::optional<std::int64_t> offset = numeric_zone(in);
    if (!offset) {
        offset = zone_offset(in);
    }
    in.blanks();
    if (!offset || !in.at_end()) {
        return std::nullopt;
    }
    const unsigned month_number = *month + 1;
    if (*day < 1 || *day > days_in_month(*year, month_number) || *hour > 23 || *minute > 59 ||
        second > 59) {
        return std::nullopt;
    }
    const std::int64_t days = days_from_civil(*year, month_number, static_cast<unsigned>(*day));
    return Timestamp::from_unix_seconds(days * 86'400 + *hour * 3600 + *minute * 60 + second -
                                        *offset);
}

std::optional<std::uint64_t> parse_retry_after(std::string_view value, Timestamp now) {
    for (char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 0x20 || byte > 0x7e)) {
            return std::nullopt;
        }
    }
    while (!value.empty() && is_blank(value.front())) {
        value.remove_prefix(1);
    }
    while (!value.empty() && is_blank(value.back())) {
        value.remove_suffix(1);
    }
    std::string_view digits = value;
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
    }
    if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos) {
        std::uint64_t seconds = 0;
        const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
        if (result.ec != std::errc() || result.ptr != digits.data() + digits.size()) {
            return std::nullopt;  // too large
        }
        return seconds;
    }
    const auto at = parse_rfc2822(value);
    if (!at) {
        return std::nullopt;
    }
    // Whole seconds until then, rounded up: the date has no fraction, so any fraction of now
    // only brings the rounded difference back to the whole-second one.
    const std::int64_t ahead = at->seconds - now.seconds;
    if (ahead <= 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(ahead);
}

}  // namespace tallyfern::providers::claude
