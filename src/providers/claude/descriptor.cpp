#include "providers/claude/descriptor.hpp"

#include <string>

#include "providers/claude/local_usage.hpp"
#include "providers/hosts.hpp"

namespace tallyfern::providers::claude {

namespace {

constexpr std::string_view kDefaultId = "claude";
constexpr std::string_view kMetricPrefix = "claude.";

}  // namespace

ProviderDescriptor claude_descriptor(std::string_view provider_id, std::string_view display_name,
                                     bool fallback_enabled) {
    using S = MetricSection;
    ProviderDescriptor d;
    d.id = std::string(provider_id);
    d.display_name = std::string(display_name);
    d.short_name = "Cl";
    d.fallback_enabled = fallback_enabled;
    d.local_usage_source_note = std::string(kClaudeLocalUsageNote);
    d.links = {provider_link_new("Status", provider_hosts().claude_status),
               provider_link_new("Dashboard", kClaudeDashboardUrl)};
    d.metrics = {
        metric_descriptor_new("claude.session", "Session", QuotaSource{"session", true}, true, true,
                              S::AlwaysVisible, true, "S", std::nullopt),
        metric_descriptor_new("claude.weekly", "Weekly", QuotaSource{"weekly", false}, true, true,
                              S::AlwaysVisible, true, "W", std::nullopt),
        metric_descriptor_new("claude.sonnet", "Sonnet", QuotaSource{"sonnet", false}, true, false,
                              S::OnDemand, false, "Sn", std::nullopt),
        metric_descriptor_new("claude.fable", "Fable", QuotaSource{"fable", false}, true, false,
                              S::OnDemand, false, "F", std::nullopt),
        metric_descriptor_new("claude.extra", "Extra Usage", QuotaOrValueSource{"extra", false},
                              true, true, S::AlwaysVisible, false, "E", std::nullopt),
        metric_descriptor_new("claude.trend", "Usage Trend", TrendSource{}, false, true,
                              S::AlwaysVisible, false, std::nullopt, std::nullopt),
        metric_descriptor_new("claude.today", "Today", UsageSource{UsagePeriodSelection::Today},
                              true, true, S::OnDemand, false, "T", std::nullopt),
        metric_descriptor_new("claude.yesterday", "Yesterday",
                              UsageSource{UsagePeriodSelection::Yesterday}, true, true, S::OnDemand,
                              false, "Y", std::nullopt),
        metric_descriptor_new("claude.last30", "Last 30 Days",
                              UsageSource{UsagePeriodSelection::Last30Days}, true, true,
                              S::OnDemand, false, "M", std::nullopt),
    };
    if (provider_id != kDefaultId) {
        for (MetricDescriptor& metric : d.metrics) {
            if (std::string_view(metric.id).starts_with(kMetricPrefix)) {
                metric.id = std::string(provider_id) + "." + metric.id.substr(kMetricPrefix.size());
            }
            metric.default_pinned = false;
        }
    }
    return d;
}

}  // namespace tallyfern::providers::claude
