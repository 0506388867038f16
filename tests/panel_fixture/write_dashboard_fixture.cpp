// Writes the dashboard's bootstrap fixture from the core's own records and serializers: Claude
// and Codex with their real descriptors and default layouts and a snapshot each, at a fixed
// time. With --check FILE it compares its output with FILE instead and fails when they differ,
// so the page's fixture follows the core.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "model/state_payloads.hpp"
#include "providers/claude/descriptor.hpp"
#include "providers/codex/mod.hpp"
#include "settings/settings_normalize.hpp"

namespace {

using namespace tallyfern;

// 2026-12-19T12:00:00Z, the time the page's tests take as now.
constexpr std::int64_t kNow = 1'797'681'600;

Timestamp at(std::int64_t offset_seconds) {
    return Timestamp::from_unix_seconds(kNow + offset_seconds);
}

QuotaWindow percent_window(std::string id, std::string label, double used, std::int64_t resets_in,
                           std::uint64_t period) {
    QuotaWindow w;
    w.id = std::move(id);
    w.label = std::move(label);
    w.used_percent = used;
    w.resets_at = at(resets_in);
    w.period_seconds = period;
    return w;
}

UsagePeriod period(std::uint64_t tokens, double cost, std::vector<ModelUsageEntry> models,
                   std::string note) {
    UsagePeriod p;
    p.tokens = tokens;
    p.estimated_cost_usd = cost;
    p.cost_estimated = true;
    p.estimate_complete = true;
    p.model_breakdown = ModelUsageBreakdown{std::move(models), std::move(note)};
    return p;
}

ModelUsageEntry model(std::string name, std::uint64_t tokens, std::optional<double> cost) {
    return ModelUsageEntry{std::move(name), tokens, cost, std::vector<ModelUsageVariant>{}};
}

UsageHistory history(std::uint64_t scale, std::string_view note) {
    UsageHistory h;
    const std::string n(note);
    h.today = period(120'000 * scale, 1.5 * static_cast<double>(scale),
                     {model("model-large", 90'000 * scale, 1.2 * static_cast<double>(scale)),
                      model("model-small", 30'000 * scale, 0.3 * static_cast<double>(scale))},
                     n);
    h.yesterday =
        period(80'000 * scale, 1.0 * static_cast<double>(scale),
               {model("model-large", 80'000 * scale, 1.0 * static_cast<double>(scale))}, n);
    h.last_30_days =
        period(2'400'000 * scale, 30.0 * static_cast<double>(scale),
               {model("model-large", 2'000'000 * scale, 26.0 * static_cast<double>(scale)),
                model("model-small", 400'000 * scale, 4.0 * static_cast<double>(scale))},
               n);
    const char* dates[] = {"2026-11-25", "2026-12-02", "2026-12-10", "2026-12-18", "2026-12-19"};
    std::uint64_t day_tokens[] = {300'000, 900'000, 20'000, 80'000, 120'000};
    for (std::size_t i = 0; i < std::size(dates); ++i) {
        h.daily.push_back(DailyUsage{dates[i], day_tokens[i] * scale,
                                     static_cast<double>(day_tokens[i] * scale) / 80'000.0, true});
    }
    return h;
}

ProviderSnapshot claude_snapshot() {
    ProviderSnapshot s;
    s.provider_id = "claude";
    s.plan = "Max";
    s.quotas = {percent_window("session", "Session", 42, 2 * 3600, 5 * 3600),
                percent_window("weekly", "Weekly", 61, 3 * 86'400, 7 * 86'400)};
    s.usage = history(1, "From your Claude usage logs");
    s.refreshed_at = at(-120);
    return s;
}

ProviderSnapshot codex_snapshot() {
    ProviderSnapshot s;
    s.provider_id = "codex";
    s.plan = "Plus";
    s.quotas = {percent_window("session", "Session", 12, 4 * 3600, 5 * 3600),
                percent_window("weekly", "Weekly", 88, 86'400, 7 * 86'400)};
    s.value_metrics = {
        ValueMetric{
            "credits", "Extra Usage", {MetricValue{4.5, ValueKind::Dollars, "credits", false}}, {}},
        ValueMetric{"rateLimitResets",
                    "Rate Limit Resets",
                    {MetricValue{2, ValueKind::Count, std::nullopt, false}},
                    {at(5 * 86'400), at(86'400)}},
    };
    s.notices = {
        ProviderNotice{"limits", "Heads up", "<b>Weekly</b> limit is close", NoticeTone::Warning}};
    s.usage = history(2, "From your Codex session logs");
    s.refreshed_at = at(-60);
    return s;
}

ProviderLayout default_layout(const ProviderDescriptor& descriptor) {
    ProviderLayout layout;
    layout.id = descriptor.id;
    layout.enabled = true;
    layout.detected = true;
    layout.metrics = settings::default_metric_layouts(descriptor);
    return layout;
}

std::string fixture() {
    BootstrapState state;
    const ProviderDescriptor claude =
        providers::claude::claude_descriptor("claude", "Claude", true);
    const ProviderDescriptor codex = providers::codex::codex_descriptor(providers::ProviderHosts{});
    state.catalog.providers = {claude, codex};
    state.settings.settings.providers = {default_layout(claude), default_layout(codex)};
    state.settings.settings.known_provider_ids = {"claude", "codex"};
    state.settings.settings_revision = 3;
    state.settings.account_revision = 1;
    state.settings.renamable_provider_ids = {"claude"};
    state.settings.tray_available = true;

    ProviderState claude_state;
    claude_state.snapshot = claude_snapshot();
    claude_state.source = SnapshotSource::Live;
    claude_state.last_attempt_at = at(-120);
    ProviderState codex_state;
    codex_state.snapshot = codex_snapshot();
    codex_state.source = SnapshotSource::Cache;
    codex_state.last_attempt_at = at(-60);
    state.usage.providers.emplace("claude", std::move(claude_state));
    state.usage.providers.emplace("codex", std::move(codex_state));
    state.usage.last_full_refresh_at = at(-60);

    return nlohmann::ordered_json::parse(serialize_bootstrap_state(state)).dump(2) + "\n";
}

}  // namespace

int main(int argc, char** argv) {
    const std::string text = fixture();
    if (argc == 3 && std::string_view(argv[1]) == "--check") {
        std::ifstream in(argv[2], std::ios::binary);
        const std::string committed{std::istreambuf_iterator<char>(in), {}};
        if (committed == text) {
            return 0;
        }
        std::cerr << argv[2] << " is not current; rewrite it with: " << argv[0] << " > " << argv[2]
                  << "\n";
        return 1;
    }
    if (argc != 1) {
        std::cerr << "usage: " << argv[0] << " [--check FILE]\n";
        return 2;
    }
    std::cout << text;
    return 0;
}
