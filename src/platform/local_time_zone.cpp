#include "platform/local_time_zone.hpp"

#include <optional>
#include <string_view>

#include <date/tz.h>

namespace tallyfern::platform {
namespace {

class IanaTimeZone final : public LocalTimeZone {
  public:
    explicit IanaTimeZone(const date::time_zone* zone) : zone_(zone) {}

    std::chrono::seconds offset_at(std::chrono::sys_seconds instant) const override {
        return zone_->get_info(date::sys_seconds(instant.time_since_epoch())).offset;
    }

    std::chrono::sys_seconds to_utc(std::chrono::local_seconds local) const override {
        const date::local_seconds l(local.time_since_epoch());
        const auto info = zone_->get_info(l);
        switch (info.result) {
            case date::local_info::unique:
            case date::local_info::ambiguous:
                return std::chrono::sys_seconds(local.time_since_epoch() - info.first.offset);
            case date::local_info::nonexistent:
            default:
                return std::chrono::sys_seconds(info.second.begin.time_since_epoch());
        }
    }

  private:
    const date::time_zone* zone_;
};

class FixedTimeZone final : public LocalTimeZone {
  public:
    explicit FixedTimeZone(std::chrono::seconds offset) : offset_(offset) {}
    std::chrono::seconds offset_at(std::chrono::sys_seconds) const override { return offset_; }
    std::chrono::sys_seconds to_utc(std::chrono::local_seconds local) const override {
        return std::chrono::sys_seconds(local.time_since_epoch() - offset_);
    }

  private:
    std::chrono::seconds offset_;
};

// A POSIX TZ rule string, "std offset [dst [offset] [,start[/time],end[/time]]]", read as the
// GNU C library reads it: names of three or more letters or <quoted>, offsets west of Greenwich
// as [+-]hh[:mm[:ss]], daylight time one hour ahead unless given, rules as Jn, n or Mm.w.d with
// a time of day (default 02:00, hours -167 to 167). Without rules, daylight time follows the
// United States' rules since 2007 (those of the zone database's default rules), changing at
// 02:00 local time as the rules describe.
class PosixTimeZone final : public LocalTimeZone {
  public:
    static std::optional<PosixTimeZone> parse(std::string_view text) {
        PosixTimeZone zone;
        Reader r{text};
        std::chrono::seconds std_west{};
        if (!r.name() || !r.offset(std_west, 24)) {
            return std::nullopt;
        }
        zone.std_ = -std_west;
        if (r.done()) {
            zone.dst_ = zone.std_;
            return zone;
        }
        if (!r.name()) {
            return std::nullopt;
        }
        zone.has_dst_ = true;
        zone.dst_ = zone.std_ + std::chrono::hours(1);
        if (!r.done() && r.peek() != ',') {
            std::chrono::seconds dst_west{};
            if (!r.offset(dst_west, 24)) {
                return std::nullopt;
            }
            zone.dst_ = -dst_west;
        }
        if (r.done()) {
            zone.start_ = Rule{Rule::Kind::Month, 3, 2, 0, std::chrono::hours(2)};
            zone.end_ = Rule{Rule::Kind::Month, 11, 1, 0, std::chrono::hours(2)};
            return zone;
        }
        if (!r.skip(',') || !r.rule(zone.start_) || !r.skip(',') || !r.rule(zone.end_) ||
            !r.done()) {
            return std::nullopt;
        }
        return zone;
    }

    std::chrono::seconds offset_at(std::chrono::sys_seconds instant) const override {
        if (!has_dst_) {
            return std_;
        }
        using namespace std::chrono;
        const year y = year_month_day(floor<days>(instant)).year();
        const sys_seconds start = change(start_, y) - std_;
        const sys_seconds end = change(end_, y) - dst_;
        const bool in_dst =
            start <= end ? instant >= start && instant < end : instant < end || instant >= start;
        return in_dst ? dst_ : std_;
    }

    std::chrono::sys_seconds to_utc(std::chrono::local_seconds local) const override {
        using std::chrono::sys_seconds;
        const sys_seconds as_std(local.time_since_epoch() - std_);
        const sys_seconds as_dst(local.time_since_epoch() - dst_);
        const bool std_fits = offset_at(as_std) == std_;
        const bool dst_fits = offset_at(as_dst) == dst_;
        if (std_fits && dst_fits) {
            return std::min(as_std, as_dst);
        }
        if (std_fits || dst_fits) {
            return std_fits ? as_std : as_dst;
        }
        // In a gap: the change lies between the two readings; find its instant.
        sys_seconds lo = std::min(as_std, as_dst);
        sys_seconds hi = std::max(as_std, as_dst);
        const auto before = offset_at(lo);
        while (hi - lo > std::chrono::seconds(1)) {
            const sys_seconds mid = lo + (hi - lo) / 2;
            (offset_at(mid) == before ? lo : hi) = mid;
        }
        return hi;
    }

  private:
    struct Rule {
        enum class Kind { Julian, Zero, Month } kind = Kind::Month;
        int a = 0;  // day (Julian, Zero) or month
        int week = 0;
        int weekday = 0;
        std::chrono::seconds time{};
    };

    struct Reader {
        std::string_view s;
        std::size_t i = 0;

        bool done() const { return i == s.size(); }
        char peek() const { return done() ? '\0' : s[i]; }
        bool skip(char c) {
            if (peek() != c) {
                return false;
            }
            ++i;
            return true;
        }
        static bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
        static bool digit(char c) { return c >= '0' && c <= '9'; }
        bool name() {
            const std::size_t start = i;
            if (skip('<')) {
                while (!done() &&
                       (alpha(peek()) || digit(peek()) || peek() == '+' || peek() == '-')) {
                    ++i;
                }
                return i - start - 1 >= 3 && skip('>');
            }
            while (!done() && alpha(peek())) {
                ++i;
            }
            return i - start >= 3;
        }
        bool number(int& out, int max) {
            if (!digit(peek())) {
                return false;
            }
            out = 0;
            while (digit(peek())) {
                out = out * 10 + (s[i++] - '0');
                if (out > max) {
                    return false;
                }
            }
            return true;
        }
        // [+-]hh[:mm[:ss]] with hours up to `max_hours`.
        bool offset(std::chrono::seconds& out, int max_hours) {
            int sign = 1;
            if (skip('-')) {
                sign = -1;
            } else {
                skip('+');
            }
            int h = 0, m = 0, sec = 0;
            if (!number(h, max_hours)) {
                return false;
            }
            if (skip(':') && (!number(m, 59) || (skip(':') && !number(sec, 59)))) {
                return false;
            }
            out = std::chrono::seconds(sign * (h * 3600 + m * 60 + sec));
            return true;
        }
        bool rule(Rule& out) {
            if (skip('J')) {
                out.kind = Rule::Kind::Julian;
                if (!number(out.a, 365) || out.a < 1) {
                    return false;
                }
            } else if (skip('M')) {
                out.kind = Rule::Kind::Month;
                if (!number(out.a, 12) || out.a < 1 || !skip('.') || !number(out.week, 5) ||
                    out.week < 1 || !skip('.') || !number(out.weekday, 6)) {
                    return false;
                }
            } else {
                out.kind = Rule::Kind::Zero;
                if (!number(out.a, 365)) {
                    return false;
                }
            }
            out.time = std::chrono::hours(2);
            return !skip('/') || offset(out.time, 167);
        }
    };

    // The local time (in the time then in force) at which the rule changes the clock in year y.
    static std::chrono::sys_seconds change(const Rule& rule, std::chrono::year y) {
        using namespace std::chrono;
        sys_days day;
        switch (rule.kind) {
            case Rule::Kind::Julian: {
                // 1..365, February 29 never counted.
                int n = rule.a - 1;
                if (y.is_leap() && rule.a >= 60) {
                    ++n;
                }
                day = sys_days(y / January / 1) + days(n);
                break;
            }
            case Rule::Kind::Zero:
                day = sys_days(y / January / 1) + days(rule.a);
                break;
            case Rule::Kind::Month: {
                const month m(static_cast<unsigned>(rule.a));
                const weekday wd(static_cast<unsigned>(rule.weekday));
                if (rule.week == 5) {
                    day = sys_days(y / m / wd[last]);
                } else {
                    day = sys_days(y / m / wd[static_cast<unsigned>(rule.week)]);
                }
                break;
            }
        }
        return sys_seconds(day) + rule.time;
    }

    std::chrono::seconds std_{};
    std::chrono::seconds dst_{};
    bool has_dst_ = false;
    Rule start_;
    Rule end_;
};

}  // namespace

std::unique_ptr<LocalTimeZone> named_time_zone(const std::string& name) {
    try {
        return std::make_unique<IanaTimeZone>(date::locate_zone(name));
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::unique_ptr<LocalTimeZone> system_local_time_zone(const Environment& environment) {
    if (auto tz = environment.get("TZ")) {
        std::string_view name(*tz);
        if (name.starts_with(':')) {
            name.remove_prefix(1);
        }
        // A path into the zone database names the zone by its part below "zoneinfo/".
        constexpr std::string_view kZoneinfo = "zoneinfo/";
        if (const auto at = name.rfind(kZoneinfo); name.starts_with('/') && at != name.npos) {
            name.remove_prefix(at + kZoneinfo.size());
        }
        if (name.empty()) {
            return fixed_offset_time_zone(std::chrono::seconds(0));
        }
        if (auto zone = named_time_zone(std::string(name))) {
            return zone;
        }
        if (!tz->starts_with(':')) {
            if (auto rule = PosixTimeZone::parse(name)) {
                return std::make_unique<PosixTimeZone>(*rule);
            }
        }
        // The C library, too, runs in UTC when it cannot make sense of TZ.
        return fixed_offset_time_zone(std::chrono::seconds(0));
    }
    try {
        return std::make_unique<IanaTimeZone>(date::current_zone());
    } catch (const std::exception&) {
        return fixed_offset_time_zone(std::chrono::seconds(0));
    }
}

std::unique_ptr<LocalTimeZone> system_local_time_zone() {
    return system_local_time_zone(ProcessEnvironment());
}

std::shared_ptr<const LocalTimeZone> zone_or_current(std::shared_ptr<const LocalTimeZone> given,
                                                     const Environment& environment) {
    if (given) {
        return given;
    }
    return system_local_time_zone(environment);
}

std::shared_ptr<const LocalTimeZone> zone_or_current(std::shared_ptr<const LocalTimeZone> given) {
    return zone_or_current(std::move(given), ProcessEnvironment());
}

std::unique_ptr<LocalTimeZone> fixed_offset_time_zone(std::chrono::seconds offset) {
    return std::make_unique<FixedTimeZone>(offset);
}

}  // namespace tallyfern::platform
