#include "providers/apikey/json_numbers.hpp"

#include <cmath>
#include <cstdint>

#include "model/number_text.hpp"
#include "model/text.hpp"

namespace tallyfern::providers::apikey {
namespace {

// The span of the date type: the years -262143 to 262142, in seconds since the Unix epoch.
constexpr std::int64_t kMinUnixSeconds = days_from_civil(-262143, 1, 1) * 86'400;
constexpr std::int64_t kMaxUnixSeconds = days_from_civil(262143, 1, 1) * 86'400 - 1;
constexpr double kTwoTo63 = 9'223'372'036'854'775'808.0;

}  // namespace

std::optional<double> number_trimmed(const nlohmann::json& value) {
    if (value.is_number()) {
        return value.get<double>();
    }
    if (value.is_string()) {
        return json::parse_float_text(trim_unicode(value.get_ref<const std::string&>()));
    }
    return std::nullopt;
}

const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.find(std::string(key));
    return found == object.end() ? nullptr : &*found;
}

std::optional<double> number_trimmed_at(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json* value = member(object, key);
    return value == nullptr ? std::nullopt : number_trimmed(*value);
}

std::optional<double> finite_trimmed_at(const nlohmann::json& object, std::string_view key) {
    const std::optional<double> number = number_trimmed_at(object, key);
    if (number && std::isfinite(*number)) {
        return number;
    }
    return std::nullopt;
}

std::optional<Timestamp> epoch_millis_time(const nlohmann::json& value) {
    const std::optional<double> number = number_trimmed(value);
    if (!number || !std::isfinite(*number) || std::fabs(*number) > kTwoTo63) {
        return std::nullopt;
    }
    const double millis = std::trunc(*number);
    // Checked in floating point first, so that the conversion below cannot overflow.
    if (millis < static_cast<double>(kMinUnixSeconds) * 1000.0 ||
        millis > static_cast<double>(kMaxUnixSeconds + 1) * 1000.0) {
        return std::nullopt;
    }
    const Timestamp time = Timestamp::from_unix_millis(static_cast<std::int64_t>(millis));
    if (time.seconds < kMinUnixSeconds || time.seconds > kMaxUnixSeconds) {
        return std::nullopt;
    }
    return time;
}

}  // namespace tallyfern::providers::apikey
