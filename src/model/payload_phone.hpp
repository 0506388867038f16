#pragma once

// The phone-sync status and the readings uploaded to a paired phone.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "model/json_read.hpp"
#include "model/json_write.hpp"
#include "model/snapshot.hpp"
#include "model/state_payloads.hpp"

namespace tallyfern {

// Kept in "phone_sync.json" and returned by the phone commands.
struct PhoneSyncStatus {
    std::string server_url;
    bool connected = false;
    std::optional<std::string> last_error;

    friend bool operator==(const PhoneSyncStatus&, const PhoneSyncStatus&) = default;
};

// Reads the status from JSON text: `serverUrl` and `connected` required, `lastError` optional;
// also the three values as an array in key order.
[[nodiscard]] json::Result<PhoneSyncStatus> deserialize_phone_sync_status(std::string_view text);
// The file form: indented JSON with two spaces per level.
std::string serialize_phone_sync_status(const PhoneSyncStatus& status);

// One quota window of a reading.
struct ReadingBar {
    std::string label;
    double used = 0.0;  // used percent; a value that is not finite is written as null
    std::optional<std::string> resets;

    friend bool operator==(const ReadingBar&, const ReadingBar&) = default;
};

// One provider in a readings upload.
struct ProviderReading {
    std::string provider;  // the provider id without an account suffix
    std::optional<std::string> plan;
    std::vector<ReadingBar> bars;

    friend bool operator==(const ProviderReading&, const ProviderReading&) = default;
};

inline constexpr std::size_t kReadingMaxWindows = 12;
inline constexpr std::size_t kReadingMaxTextChars = 80;

// One bar per window among the first `limit`, in order: the label trimmed and cut to 80
// characters, the used percent clamped to 0..100 and rounded to two decimals, the reset time
// with a "+00:00" offset. A window whose trimmed label is empty gives no bar but still counts.
std::vector<ReadingBar> phone_reading_bars(const std::vector<QuotaWindow>& windows,
                                           std::size_t limit = kReadingMaxWindows);

// The reading of one provider state's snapshot, for the provider families a phone shows
// (claude, codex, cursor, copilot, grok, openrouter, antigravity; an account id counts as its
// family); nothing for any other provider.
std::optional<ProviderReading> provider_reading_from_snapshot(std::string_view provider_id,
                                                              const ProviderSnapshot& snapshot);
// The readings of every state that holds a snapshot, in provider id order.
std::vector<ProviderReading> provider_readings(const UsageState& state);

std::string serialize_reading_bar(const ReadingBar& bar);
std::string serialize_provider_reading(const ProviderReading& reading);

}  // namespace tallyfern

namespace tallyfern::json {

template <>
struct RecordTraits<PhoneSyncStatus> {
    static constexpr std::string_view name = "PhoneSyncStatus";
    static constexpr auto fields = std::tuple{
        required("serverUrl", &PhoneSyncStatus::server_url),
        required("connected", &PhoneSyncStatus::connected),
        defaulted("lastError", &PhoneSyncStatus::last_error),
    };
};
// The object form, or the array of the three values in key order.
template <>
struct Read<PhoneSyncStatus> {
    [[nodiscard]] static Status read(const Value& v, const Reader& r, PhoneSyncStatus& out);
};
template <>
struct RecordTraits<ReadingBar> {
    static constexpr std::string_view name = "ReadingBar";
    static constexpr auto fields = std::tuple{
        required("label", &ReadingBar::label),
        required("used", &ReadingBar::used),
        required("resets", &ReadingBar::resets),
    };
};
template <>
struct RecordTraits<ProviderReading> {
    static constexpr std::string_view name = "ProviderReading";
    static constexpr auto fields = std::tuple{
        required("provider", &ProviderReading::provider),
        required("plan", &ProviderReading::plan),
        required("bars", &ProviderReading::bars),
    };
};

}  // namespace tallyfern::json
