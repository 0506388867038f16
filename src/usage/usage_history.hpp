#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "model/snapshot.hpp"
#include "model/timestamp.hpp"
#include "platform/local_time_zone.hpp"
#include "usage/usage_accumulator.hpp"

namespace tallyfern::usage {

inline constexpr std::string_view kOtherModel = "Other";

// Sums the listed dates into one period with its model breakdown (at most five models, the
// rest folded into "Other"); nothing when the dates hold no tokens and no cost.
std::optional<UsagePeriod> aggregate_usage_by_day(const UsageAccumulator& accumulator,
                                                  std::span<const CalendarDate> dates,
                                                  std::string_view source_note);

// Today, yesterday, the listed days as one period, the daily rows and the models without a
// price. Dates are local to `zone`; `source_note` goes into every breakdown.
UsageHistory build_usage_history(const UsageAccumulator& accumulator, Timestamp now,
                                 const platform::LocalTimeZone& zone, std::string_view source_note);

// A cost rounded to cents, halves away from zero.
double round_to_cents(double cost_usd);

}  // namespace tallyfern::usage
