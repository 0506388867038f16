#pragma once

// The enumerations of the settings record, each with its JSON spellings in value order.

#include <array>
#include <cstdint>
#include <string_view>

#include "model/json_read.hpp"

namespace tallyfern {

enum class ThemePreference : std::uint8_t { System, Light, Dark };
enum class DensityPreference : std::uint8_t { Default, Compact };
// Lenient: every text other than "floating" reads as popup.
enum class WindowMode : std::uint8_t { Floating, Popup };
enum class MenuBarStyle : std::uint8_t { Text, Bars };
enum class UsageDisplay : std::uint8_t { Used, Left };
enum class ResetDisplay : std::uint8_t { Countdown, Exact };
enum class TimeFormat : std::uint8_t { System, TwelveHour, TwentyFourHour };
// The numbers are the file log's levels: 0 error to 3 debug. Lenient: every text other than
// "error", "warn" and "debug" reads as info.
enum class LogLevel : std::uint8_t { Error, Warn, Info, Debug };
enum class TotalSpendMetric : std::uint8_t { Cost, CostPerMillion, Tokens };
enum class UsagePeriodSelection : std::uint8_t { Today, Yesterday, Last30Days };

// The level name of log lines: ERROR, WARN, INFO or DEBUG.
std::string_view log_level_name(LogLevel level);

}  // namespace tallyfern

namespace tallyfern::json {

template <>
struct EnumSpellings<ThemePreference> {
    static constexpr std::array<std::string_view, 3> spellings{"system", "light", "dark"};
};
template <>
struct EnumSpellings<DensityPreference> {
    static constexpr std::array<std::string_view, 2> spellings{"default", "compact"};
};
template <>
struct EnumSpellings<WindowMode> {
    static constexpr std::array<std::string_view, 2> spellings{"floating", "popup"};
};
template <>
struct EnumSpellings<MenuBarStyle> {
    static constexpr std::array<std::string_view, 2> spellings{"text", "bars"};
};
template <>
struct EnumSpellings<UsageDisplay> {
    static constexpr std::array<std::string_view, 2> spellings{"used", "left"};
};
template <>
struct EnumSpellings<ResetDisplay> {
    static constexpr std::array<std::string_view, 2> spellings{"countdown", "exact"};
};
template <>
struct EnumSpellings<TimeFormat> {
    static constexpr std::array<std::string_view, 3> spellings{"system", "twelveHour",
                                                               "twentyFourHour"};
};
template <>
struct EnumSpellings<LogLevel> {
    static constexpr std::array<std::string_view, 4> spellings{"error", "warn", "info", "debug"};
};
template <>
struct EnumSpellings<TotalSpendMetric> {
    static constexpr std::array<std::string_view, 3> spellings{"cost", "costPerMillion", "tokens"};
};
template <>
struct EnumSpellings<UsagePeriodSelection> {
    static constexpr std::array<std::string_view, 3> spellings{"today", "yesterday", "last30Days"};
};

// The two lenient enumerations: a string that is none of their other spellings reads as the
// fallback value; anything but a string still fails.
template <>
struct Read<WindowMode> {
    [[nodiscard]] static Status read(const Value& v, const Reader& r, WindowMode& out);
};
template <>
struct Read<LogLevel> {
    [[nodiscard]] static Status read(const Value& v, const Reader& r, LogLevel& out);
};

}  // namespace tallyfern::json
