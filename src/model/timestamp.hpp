#pragma once

#include <chrono>
#include <compare>
#include <cstdint>

namespace tallyfern {

// A UTC instant with nanosecond precision, kept as whole seconds since the Unix epoch plus a
// nanosecond part in [0, 1e9), so that it does not overflow in the year 2262 as a single 64-bit
// nanosecond count would.
struct Timestamp {
    std::int64_t seconds = 0;
    std::uint32_t nanos = 0;

    friend constexpr auto operator<=>(const Timestamp&, const Timestamp&) = default;

    static Timestamp from_sys(std::chrono::system_clock::time_point tp) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch());
        auto secs = std::chrono::floor<std::chrono::seconds>(ns);
        return Timestamp{secs.count(), static_cast<std::uint32_t>((ns - secs).count())};
    }
    static constexpr Timestamp from_unix_seconds(std::int64_t s) { return Timestamp{s, 0}; }
    static constexpr Timestamp from_unix_millis(std::int64_t ms) {
        std::int64_t s = ms / 1000;
        std::int64_t rem = ms % 1000;
        if (rem < 0) {
            rem += 1000;
            s -= 1;
        }
        return Timestamp{s, static_cast<std::uint32_t>(rem * 1000000)};
    }
    constexpr std::int64_t unix_millis() const { return seconds * 1000 + nanos / 1000000; }
    std::chrono::sys_seconds sys_seconds() const {
        return std::chrono::sys_seconds(std::chrono::seconds(seconds));
    }
};

}  // namespace tallyfern
