#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "model/timestamp.hpp"
#include "platform/local_time_zone.hpp"

namespace tallyfern::usage {

using CalendarDate = std::chrono::year_month_day;

// The calendar date of the instant in the zone.
CalendarDate local_calendar_date(const platform::LocalTimeZone& zone, Timestamp instant);

struct VariantTotals {
    std::uint64_t tokens = 0;
    double cost_usd = 0.0;
};

// One model within one day (or, while a period is summed, within the period).
struct ModelTotals {
    // The names as given (trimmed, case kept) with their weights.
    std::unordered_map<std::string, std::uint64_t> spellings;
    std::unordered_map<std::string, VariantTotals> variants;
    std::uint64_t tokens = 0;
    double cost_usd = 0.0;
};

struct DayTotals {
    std::uint64_t tokens = 0;
    double cost_usd = 0.0;
    bool cost_estimated = false;
    // Keyed by the lower-cased model name.
    std::unordered_map<std::string, ModelTotals> models;
};

// The per-day totals of one collector run.
struct UsageAccumulator {
    std::map<CalendarDate, DayTotals> days;
    // Models that had tokens but no price, per day.
    std::map<CalendarDate, std::set<std::string>> unpriced;
};

inline constexpr std::string_view kUnattributedModel = "Unattributed";

// Adds one priced record. A blank model counts as "Unattributed". `cost_estimated` is true when
// the cost came from the price catalogs, false when the log stated it.
void add_usage_to_day_bucket(UsageAccumulator& accumulator, CalendarDate day, std::uint64_t tokens,
                             double cost_usd, std::string_view model,
                             std::optional<std::string_view> variant, bool cost_estimated);

// Records that a model had tokens but no price on that day (a blank name is ignored).
void note_unpriced_model_for_day(UsageAccumulator& accumulator, CalendarDate day,
                                 std::string_view model);

// Full Unicode lower-casing of UTF-8 text.
std::string lowercase_text(std::string_view text);

// Case-insensitive natural order: digit runs compare by value, then texts as given by bytes.
std::strong_ordering compare_names_case_insensitive(std::string_view a, std::string_view b);

// Addition that stops at the largest count.
constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t sum = a + b;
    return sum < a ? UINT64_MAX : sum;
}

}  // namespace tallyfern::usage
