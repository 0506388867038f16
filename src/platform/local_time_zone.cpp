#include "platform/local_time_zone.hpp"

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

std::unique_ptr<LocalTimeZone> fixed_offset_time_zone(std::chrono::seconds offset) {
    return std::make_unique<FixedTimeZone>(offset);
}

}  // namespace tallyfern::platform
