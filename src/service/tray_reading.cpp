#include "service/tray_reading.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <variant>

namespace tallyfern::service {
namespace {

constexpr std::string_view kSeparator = " \u00B7 ";

// The number with a fixed count of decimals, the nearest text (an exact half to the even
// digit), independent of the locale.
std::string fixed(double number, int decimals) {
    char buffer[400];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed, decimals);
    if (result.ec != std::errc()) {
        return "0";
    }
    return std::string(buffer, result.ptr);
}

double unit_share(double share) {
    return std::isnan(share) ? 0.0 : std::clamp(share, 0.0, 1.0);
}

const UsagePeriod* usage_period(const UsageHistory& usage, UsagePeriodSelection period) {
    switch (period) {
        case UsagePeriodSelection::Today:
            return usage.today ? &*usage.today : nullptr;
        case UsagePeriodSelection::Yesterday:
            return usage.yesterday ? &*usage.yesterday : nullptr;
        case UsagePeriodSelection::Last30Days:
            return usage.last_30_days ? &*usage.last_30_days : nullptr;
    }
    return nullptr;
}

UsageAmountText without_share(std::string short_text, std::string long_text) {
    return UsageAmountText{false, 0, 0, std::move(short_text), std::move(long_text)};
}

std::optional<UsageAmountText> value_reading(const ProviderSnapshot& snapshot,
                                             const std::string& source_id,
                                             const MetricDescriptor& descriptor) {
    return tray_tooltip_provider_line(snapshot.value_metrics, source_id, descriptor.tray->suffix);
}

std::optional<UsageAmountText> metric_parts(const ProviderSnapshot& snapshot,
                                            const AppSettings& settings,
                                            const MetricDescriptor& descriptor) {
    const MetricSource& source = descriptor.source;
    if (const auto* quota = std::get_if<QuotaSource>(&source)) {
        return format_usage_amount_text(snapshot.quotas, settings.usage_display, quota->source_id);
    }
    if (const auto* either = std::get_if<QuotaOrValueSource>(&source)) {
        auto parts =
            format_usage_amount_text(snapshot.quotas, settings.usage_display, either->source_id);
        return parts ? parts : value_reading(snapshot, either->source_id, descriptor);
    }
    if (const auto* value = std::get_if<ValueSource>(&source)) {
        return value_reading(snapshot, value->source_id, descriptor);
    }
    if (const auto* status = std::get_if<StatusSource>(&source)) {
        const auto found =
            std::find_if(snapshot.status_metrics.begin(), snapshot.status_metrics.end(),
                         [&](const StatusMetric& m) { return m.id == status->source_id; });
        if (found == snapshot.status_metrics.end()) {
            return std::nullopt;
        }
        return without_share(found->text, found->label + " " + found->text);
    }
    if (const auto* usage = std::get_if<UsageSource>(&source)) {
        const UsagePeriod* period = usage_period(snapshot.usage, usage->period);
        if (period == nullptr) {
            return std::nullopt;
        }
        std::string amount = period->estimated_cost_usd
                                 ? "$" + fixed(*period->estimated_cost_usd, 2)
                                 : format_compact_count(period->tokens);
        std::string long_text = descriptor.label + " " + amount;
        return without_share(std::move(amount), std::move(long_text));
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<TrayMetricReading>> tray_provider_readings(
    const ProviderLayout& layout, const providers::ProviderRegistry& registry,
    const UsageState& usage, const AppSettings& settings) {
    const ProviderDescriptor* provider = registry.descriptor_of(layout.id);
    if (provider == nullptr) {
        return std::nullopt;
    }
    const auto state = usage.providers.find(layout.id);
    if (state == usage.providers.end() || !state->second.snapshot) {
        return std::nullopt;
    }
    std::vector<TrayMetricReading> readings;
    for (const MetricLayout& metric : layout.metrics) {
        if (!metric.pinned) {
            continue;
        }
        if (auto reading = tray_metric_reading(registry, *state->second.snapshot, settings,
                                               *provider, metric)) {
            readings.push_back(std::move(*reading));
        }
    }
    if (readings.empty()) {
        return std::nullopt;
    }
    return readings;
}

std::optional<TrayMetricReading> tray_metric_reading(const providers::ProviderRegistry& registry,
                                                     const ProviderSnapshot& snapshot,
                                                     const AppSettings& settings,
                                                     const ProviderDescriptor& provider,
                                                     const MetricLayout& metric) {
    const MetricDescriptor* descriptor = providers::registry_find_metric(registry, metric.id);
    if (descriptor == nullptr || !descriptor->tray) {
        return std::nullopt;
    }
    auto parts = metric_parts(snapshot, settings, *descriptor);
    if (!parts) {
        return std::nullopt;
    }
    const auto custom = settings.provider_names.find(provider.id);
    const std::string& name =
        custom != settings.provider_names.end() ? custom->second : provider.display_name;
    return TrayMetricReading{parts->has_fraction, parts->fraction, parts->left_fraction,
                             std::move(parts->short_text), name + " " + parts->long_text};
}

std::optional<UsageAmountText> format_usage_amount_text(const std::vector<QuotaWindow>& windows,
                                                        UsageDisplay display,
                                                        std::string_view window_id) {
    const auto window = std::find_if(windows.begin(), windows.end(),
                                     [&](const QuotaWindow& w) { return w.id == window_id; });
    if (window == windows.end()) {
        return std::nullopt;
    }
    const bool left = display == UsageDisplay::Left;
    const std::string_view word = left ? "left" : "used";

    UsageAmountText text;
    double used_share = 0;
    if (window->format == QuotaFormat::Count && window->used_value && window->limit_value) {
        const double used = *window->used_value;
        const double limit = *window->limit_value;
        if (limit > 0) {
            used_share = unit_share(used / limit);
            text.has_fraction = true;
        }
        const double amount = left ? std::max(limit - used, 0.0) : used;
        const std::string number = fixed(amount, 0);
        text.short_text = number;
        text.long_text = window->label + " " + number + " " + window->unit.value_or("requests") +
                         " " + std::string(word);
    } else {
        used_share = unit_share(window->used_percent / 100.0);
        text.has_fraction = true;
        const std::string number = fixed(100.0 * (left ? 1.0 - used_share : used_share), 0);
        text.short_text = number + "%";
        text.long_text = window->label + " " + number + "% " + std::string(word);
    }
    text.fraction = left ? 1.0 - used_share : used_share;
    text.left_fraction = 1.0 - used_share;
    return text;
}

std::optional<UsageAmountText> tray_tooltip_provider_line(
    const std::vector<ValueMetric>& metrics, std::string_view metric_id,
    const std::optional<std::string>& suffix) {
    const auto metric = std::find_if(metrics.begin(), metrics.end(),
                                     [&](const ValueMetric& m) { return m.id == metric_id; });
    if (metric == metrics.end()) {
        return std::nullopt;
    }
    std::string values;
    for (std::size_t i = 0; i < metric->values.size(); ++i) {
        if (i > 0) {
            values += kSeparator;
        }
        values += format_metric_value_text(metric->values[i]);
    }
    if (suffix) {
        values += " " + *suffix;
    }
    std::string long_text = metric->label + " " + values;
    return without_share(std::move(values), std::move(long_text));
}

std::string format_metric_value_text(const MetricValue& value) {
    std::string text =
        value.kind == ValueKind::Dollars ? "$" + fixed(value.number, 2) : fixed(value.number, 0);
    if (value.label) {
        text += " " + *value.label;
    }
    return text;
}

std::string format_compact_count(std::uint64_t count) {
    if (count < 1000) {
        return std::to_string(count);
    }
    if (count < 1'000'000) {
        return fixed(static_cast<double>(count) / 1000.0, 1) + "K";
    }
    return fixed(static_cast<double>(count) / 1'000'000.0, 1) + "M";
}

}  // namespace tallyfern::service
