#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/environment.hpp"

namespace tallyfern::platform {

// The user's local time zone: the offset from UTC in force at an instant, and the UTC instant at
// which a local wall-clock time begins. Injected so tests can pick the zone.
class LocalTimeZone {
  public:
    virtual ~LocalTimeZone() = default;
    // Local time minus UTC at the instant.
    virtual std::chrono::seconds offset_at(std::chrono::sys_seconds instant) const = 0;
    // The first UTC instant whose local time is `local` or later (a skipped local time maps to
    // the instant the gap ends; an ambiguous one to its earlier instant).
    virtual std::chrono::sys_seconds to_utc(std::chrono::local_seconds local) const = 0;
    std::chrono::local_seconds to_local(std::chrono::sys_seconds instant) const {
        return std::chrono::local_seconds(instant.time_since_epoch() + offset_at(instant));
    }
};

// The zone the process runs in, as the C library picks it: TZ when it is set (a zone name, with
// or without a leading ':', or a path into the zone database; empty means UTC), else
// /etc/localtime. UTC when the zone cannot be read.
std::unique_ptr<LocalTimeZone> system_local_time_zone(const Environment& environment);
std::unique_ptr<LocalTimeZone> system_local_time_zone();
// The zone one collection works in: `given` when it is set, otherwise the process's zone read
// now, so that a change of the system's zone shows from the next collection on.
std::shared_ptr<const LocalTimeZone> zone_or_current(std::shared_ptr<const LocalTimeZone> given,
                                                     const Environment& environment);
std::shared_ptr<const LocalTimeZone> zone_or_current(std::shared_ptr<const LocalTimeZone> given);
// A zone from the IANA database by name ("Europe/Berlin"); nothing when the name is unknown.
std::unique_ptr<LocalTimeZone> named_time_zone(const std::string& name);
// A zone with a fixed offset from UTC.
std::unique_ptr<LocalTimeZone> fixed_offset_time_zone(std::chrono::seconds offset);

}  // namespace tallyfern::platform
