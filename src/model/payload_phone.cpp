#include "model/payload_phone.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "model/text.hpp"
#include "model/timestamp.hpp"

namespace tallyfern {
namespace {

constexpr std::array<std::string_view, 7> kReadingFamilies = {
    "claude", "codex", "cursor", "copilot", "grok", "openrouter", "antigravity"};

std::string cut_text(std::string_view text) {
    return std::string(first_scalars(trim_unicode(text), kReadingMaxTextChars));
}

double rounded_percent(double used) {
    const double clamped = std::clamp(used, 0.0, 100.0);
    return std::round(clamped * 100.0) / 100.0;
}

}  // namespace

json::Result<PhoneSyncStatus> deserialize_phone_sync_status(std::string_view text) {
    return json::read_text<PhoneSyncStatus>(text);
}

std::string serialize_phone_sync_status(const PhoneSyncStatus& status) {
    return json::write_text(status, /*pretty=*/true);
}

std::vector<ReadingBar> phone_reading_bars(const std::vector<QuotaWindow>& windows,
                                           std::size_t limit) {
    std::vector<ReadingBar> bars;
    const std::size_t count = std::min(limit, windows.size());
    for (std::size_t i = 0; i < count; ++i) {
        const QuotaWindow& window = windows[i];
        if (is_blank(window.label)) {
            continue;
        }
        ReadingBar bar;
        bar.label = cut_text(window.label);
        bar.used = rounded_percent(window.used_percent);
        if (window.resets_at) {
            bar.resets = format_rfc3339_zero_offset(*window.resets_at);
        }
        bars.push_back(std::move(bar));
    }
    return bars;
}

std::optional<ProviderReading> provider_reading_from_snapshot(std::string_view provider_id,
                                                              const ProviderSnapshot& snapshot) {
    const std::string_view family = provider_id.substr(0, provider_id.find('@'));
    if (std::find(kReadingFamilies.begin(), kReadingFamilies.end(), family) ==
        kReadingFamilies.end()) {
        return std::nullopt;
    }
    ProviderReading reading;
    reading.provider = std::string(family);
    if (snapshot.plan && !is_blank(*snapshot.plan)) {
        reading.plan = cut_text(*snapshot.plan);
    }
    reading.bars = phone_reading_bars(snapshot.quotas);
    return reading;
}

std::vector<ProviderReading> provider_readings(const UsageState& state) {
    std::vector<ProviderReading> readings;
    for (const auto& [id, provider] : state.providers) {
        if (!provider.snapshot) {
            continue;
        }
        if (auto reading = provider_reading_from_snapshot(id, *provider.snapshot)) {
            readings.push_back(std::move(*reading));
        }
    }
    return readings;
}

std::string serialize_reading_bar(const ReadingBar& bar) {
    return json::write_text(bar);
}

std::string serialize_provider_reading(const ProviderReading& reading) {
    return json::write_text(reading);
}

}  // namespace tallyfern

namespace tallyfern::json {

Status Read<PhoneSyncStatus>::read(const Value& v, const Reader& r, PhoneSyncStatus& out) {
    if (v.kind() != Kind::array) {
        return detail::read_record(v, r, out);
    }
    constexpr std::string_view kExpected = "struct PhoneSyncStatus with 3 elements";
    const Array& items = v.items();
    if (items.size() > 0) {
        if (auto s = read_into(items[0], r, out.server_url); !s) {
            return s;
        }
    }
    if (items.size() > 1) {
        if (auto s = read_into(items[1], r, out.connected); !s) {
            return s;
        }
    }
    if (items.size() > 2) {
        if (auto s = read_into(items[2], r, out.last_error); !s) {
            return s;
        }
    }
    if (!v.complete()) {
        return std::unexpected(r.syntax());
    }
    if (items.size() < 3) {
        return std::unexpected(
            r.custom(v, fmt::format("invalid length {}, expected {}", items.size(), kExpected)));
    }
    if (items.size() > 3) {
        return std::unexpected(r.custom_at(items[3].begin(), "trailing characters"));
    }
    return {};
}

}  // namespace tallyfern::json
