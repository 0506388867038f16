#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/app_settings.hpp"
#include "model/descriptor.hpp"
#include "model/layout.hpp"
#include "model/snapshot.hpp"
#include "model/state_payloads.hpp"
#include "providers/registry.hpp"

namespace tallyfern::service {

// One pinned metric of one provider, as the tray icon and its tooltip show it.
struct TrayMetricReading {
    // Whether the two fractions carry a share.
    bool has_fraction = false;
    // The share shown, in [0, 1]: used, or left when the settings display what is left.
    double fraction = 0;
    // The share left, in [0, 1].
    double left_fraction = 0;
    // The short value text ("42%", "$1.50").
    std::string value_text;
    // The tooltip line: the provider's name, a space and the metric's long text.
    std::string line_text;

    friend bool operator==(const TrayMetricReading&, const TrayMetricReading&) = default;
};

// The reading parts of one quota window.
struct UsageAmountText {
    bool has_fraction = false;
    double fraction = 0;
    double left_fraction = 0;
    std::string short_text;
    std::string long_text;

    friend bool operator==(const UsageAmountText&, const UsageAmountText&) = default;
};

// The readings of the layout's pinned metrics, in layout order; nothing when the provider is
// unknown to the registry, has no state or no snapshot, or no pinned metric yields a reading.
std::optional<std::vector<TrayMetricReading>> tray_provider_readings(
    const ProviderLayout& layout, const providers::ProviderRegistry& registry,
    const UsageState& usage, const AppSettings& settings);

// The reading of one metric of the provider's snapshot, or nothing when its descriptor has no
// tray label or its data is missing.
std::optional<TrayMetricReading> tray_metric_reading(const providers::ProviderRegistry& registry,
                                                     const ProviderSnapshot& snapshot,
                                                     const AppSettings& settings,
                                                     const ProviderDescriptor& provider,
                                                     const MetricLayout& metric);

// The first window with that id as a share and its texts; nothing when no window has the id.
std::optional<UsageAmountText> format_usage_amount_text(const std::vector<QuotaWindow>& windows,
                                                        UsageDisplay display,
                                                        std::string_view window_id);

// The value metric with that id as a reading without a share: its value texts joined with
// " · " (the suffix after a space when given) and, as long text, its label before them.
std::optional<UsageAmountText> tray_tooltip_provider_line(const std::vector<ValueMetric>& metrics,
                                                          std::string_view metric_id,
                                                          const std::optional<std::string>& suffix);

// "$" and two decimals for dollars ("$-1.50" below zero), no decimals for counts; the value's
// label after a space when it has one.
std::string format_metric_value_text(const MetricValue& value);

// 999, 1.0K, 1.2K, 1000.0K, 1.0M: one decimal in thousands below a million, else in millions.
std::string format_compact_count(std::uint64_t count);

}  // namespace tallyfern::service
