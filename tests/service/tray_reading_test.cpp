#include "service/tray_reading.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "pacing_fixtures.hpp"

namespace tallyfern::service {
namespace {

using testing::metric;

QuotaWindow percent_window(std::string id, std::string label, double used) {
    QuotaWindow w;
    w.id = std::move(id);
    w.label = std::move(label);
    w.used_percent = used;
    return w;
}

QuotaWindow count_window(std::optional<double> used, std::optional<double> limit,
                         std::optional<std::string> unit = std::nullopt) {
    QuotaWindow w = percent_window("requests", "Requests", 25);
    w.format = QuotaFormat::Count;
    w.used_value = used;
    w.limit_value = limit;
    w.unit = std::move(unit);
    return w;
}

MetricValue value(double number, ValueKind kind, std::optional<std::string> label = std::nullopt) {
    return MetricValue{number, kind, std::move(label), false};
}

UsagePeriod period(std::uint64_t tokens, std::optional<double> cost) {
    UsagePeriod p;
    p.tokens = tokens;
    p.estimated_cost_usd = cost;
    return p;
}

class TrayReadingTest : public ::testing::Test {
  protected:
    TrayReadingTest() {
        registry_ = testing::registry_of({testing::provider(
            "codex", "Codex",
            {metric("codex.session", "Session", QuotaSource{"session", true}, "S"),
             metric("codex.requests", "Requests", QuotaSource{"requests", false}, "R"),
             metric("codex.credits", "Credits", ValueSource{"credits"}, "C", "left"),
             metric("codex.extra", "Extra", QuotaOrValueSource{"extra", false}, "E"),
             metric("codex.plan", "Plan", StatusSource{"plan"}, "P"),
             metric("codex.today", "Today", UsageSource{UsagePeriodSelection::Today}, "T"),
             metric("codex.month", "30 days", UsageSource{UsagePeriodSelection::Last30Days}, "M"),
             metric("codex.trend", "Trend", TrendSource{}),
             metric("codex.hidden", "Hidden", QuotaSource{"session", false})})});
        snapshot_.provider_id = "codex";
        snapshot_.quotas = {percent_window("session", "Session", 33.4)};
        snapshot_.value_metrics = {
            ValueMetric{"credits",
                        "Credits",
                        {value(12.5, ValueKind::Dollars, "credits"), value(120, ValueKind::Count)},
                        {}},
            ValueMetric{"extra", "Extra", {value(-1.5, ValueKind::Dollars)}, {}}};
        snapshot_.status_metrics = {
            StatusMetric{"plan", "Plan", "Pro", StatusTone::Neutral, std::nullopt}};
        snapshot_.usage.today = period(1'234'567, 1.5);
        snapshot_.usage.last_30_days = period(1'234'567, std::nullopt);
    }

    std::optional<TrayMetricReading> reading(const std::string& metric_id) const {
        return tray_metric_reading(
            *registry_, snapshot_, settings_, *registry_->descriptor_of("codex"),
            MetricLayout{metric_id, true, MetricSection::AlwaysVisible, true});
    }

    providers::RegistryHandle registry_;
    ProviderSnapshot snapshot_;
    AppSettings settings_;
};

TrayMetricReading share(double fraction, double left, std::string value, std::string line) {
    return TrayMetricReading{true, fraction, left, std::move(value), std::move(line)};
}
TrayMetricReading text(std::string value, std::string line) {
    return TrayMetricReading{false, 0, 0, std::move(value), std::move(line)};
}

TEST_F(TrayReadingTest, ReadsEachSourceKind) {
    struct Case {
        const char* name;
        std::function<void(ProviderSnapshot&, AppSettings&)> change;
        const char* metric_id;
        std::optional<TrayMetricReading> expected;
    };
    const auto none = [](ProviderSnapshot&, AppSettings&) {};
    const auto left = [](ProviderSnapshot&, AppSettings& s) {
        s.usage_display = UsageDisplay::Left;
    };
    const auto used = [](ProviderSnapshot&, AppSettings& s) {
        s.usage_display = UsageDisplay::Used;
    };
    const auto with_count = [](std::optional<double> u, std::optional<double> l,
                               std::optional<std::string> unit, UsageDisplay display) {
        return [=](ProviderSnapshot& snap, AppSettings& s) {
            snap.quotas.push_back(count_window(u, l, unit));
            s.usage_display = display;
        };
    };
    const Case cases[] = {
        {"percent, used", used, "codex.session",
         share(0.334, 0.666, "33%", "Codex Session 33% used")},
        {"percent, left", left, "codex.session",
         share(0.666, 0.666, "67%", "Codex Session 67% left")},
        {"percent over the limit",
         [](ProviderSnapshot& snap, AppSettings& s) {
             snap.quotas[0].used_percent = 130;
             s.usage_display = UsageDisplay::Used;
         },
         "codex.session", share(1, 0, "100%", "Codex Session 100% used")},
        {"count over its limit, left", with_count(120, 100, std::nullopt, UsageDisplay::Left),
         "codex.requests", share(0, 0, "0", "Codex Requests 0 requests left")},
        {"count with a unit, used", with_count(30, 120, "credits", UsageDisplay::Used),
         "codex.requests", share(0.25, 0.75, "30", "Codex Requests 30 credits used")},
        {"count with a zero limit has no share", with_count(7, 0, std::nullopt, UsageDisplay::Used),
         "codex.requests", text("7", "Codex Requests 7 requests used")},
        {"count without a limit reads as percent",
         with_count(30, std::nullopt, std::nullopt, UsageDisplay::Used), "codex.requests",
         share(0.25, 0.75, "25%", "Codex Requests 25% used")},
        {"missing window", none, "codex.requests", std::nullopt},
        {"value metric with suffix", none, "codex.credits",
         text("$12.50 credits \u00B7 120 left", "Codex Credits $12.50 credits \u00B7 120 left")},
        {"value metric missing",
         [](ProviderSnapshot& snap, AppSettings&) { snap.value_metrics.clear(); }, "codex.credits",
         std::nullopt},
        {"quota or value falls back to the value", none, "codex.extra",
         text("$-1.50", "Codex Extra $-1.50")},
        {"quota or value prefers the window",
         [](ProviderSnapshot& snap, AppSettings& s) {
             snap.quotas.push_back(percent_window("extra", "Extra window", 10));
             s.usage_display = UsageDisplay::Used;
         },
         "codex.extra", share(0.1, 0.9, "10%", "Codex Extra window 10% used")},
        {"status", none, "codex.plan", text("Pro", "Codex Plan Pro")},
        {"status missing",
         [](ProviderSnapshot& snap, AppSettings&) { snap.status_metrics.clear(); }, "codex.plan",
         std::nullopt},
        {"usage with a cost", none, "codex.today", text("$1.50", "Codex Today $1.50")},
        {"usage without a cost", none, "codex.month", text("1.2M", "Codex 30 days 1.2M")},
        {"usage period absent",
         [](ProviderSnapshot& snap, AppSettings&) { snap.usage.today.reset(); }, "codex.today",
         std::nullopt},
        {"trend", none, "codex.trend", std::nullopt},
        {"no tray label", none, "codex.hidden", std::nullopt},
        {"unknown metric", none, "codex.nothing", std::nullopt},
        {"custom provider name",
         [](ProviderSnapshot&, AppSettings& s) { s.provider_names["codex"] = "Work"; },
         "codex.plan", text("Pro", "Work Plan Pro")},
    };
    const ProviderSnapshot base_snapshot = snapshot_;
    const AppSettings base_settings = settings_;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        snapshot_ = base_snapshot;
        settings_ = base_settings;
        c.change(snapshot_, settings_);
        const auto got = reading(c.metric_id);
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (!got) {
            continue;
        }
        EXPECT_EQ(got->has_fraction, c.expected->has_fraction);
        if (got->has_fraction) {
            EXPECT_NEAR(got->fraction, c.expected->fraction, 1e-9);
            EXPECT_NEAR(got->left_fraction, c.expected->left_fraction, 1e-9);
        }
        EXPECT_EQ(got->value_text, c.expected->value_text);
        EXPECT_EQ(got->line_text, c.expected->line_text);
    }
}

TEST_F(TrayReadingTest, ProviderReadingsKeepPinnedOrderOrGiveNothing) {
    ProviderLayout layout;
    layout.id = "codex";
    layout.enabled = true;
    layout.metrics = {
        MetricLayout{"codex.plan", true, MetricSection::AlwaysVisible, true},
        MetricLayout{"codex.today", true, MetricSection::AlwaysVisible, false},  // not pinned
        MetricLayout{"codex.hidden", true, MetricSection::AlwaysVisible, true},  // no tray label
        MetricLayout{"codex.session", false, MetricSection::OnDemand, true},
    };
    UsageState usage;
    usage.providers["codex"].snapshot = snapshot_;
    settings_.usage_display = UsageDisplay::Used;

    const auto readings = tray_provider_readings(layout, *registry_, usage, settings_);
    ASSERT_TRUE(readings.has_value());
    ASSERT_EQ(readings->size(), 2u);
    EXPECT_EQ((*readings)[0].line_text, "Codex Plan Pro");
    EXPECT_EQ((*readings)[1].line_text, "Codex Session 33% used");

    // Pinned metrics that all give nothing give no list.
    ProviderLayout silent = layout;
    silent.metrics = {layout.metrics[1], layout.metrics[2]};
    EXPECT_FALSE(tray_provider_readings(silent, *registry_, usage, settings_));

    // No snapshot, no state, or a provider the registry does not know.
    UsageState without_snapshot;
    without_snapshot.providers["codex"] = ProviderState{};
    EXPECT_FALSE(tray_provider_readings(layout, *registry_, without_snapshot, settings_));
    EXPECT_FALSE(tray_provider_readings(layout, *registry_, UsageState{}, settings_));
    ProviderLayout stranger = layout;
    stranger.id = "stranger";
    usage.providers["stranger"].snapshot = snapshot_;
    EXPECT_FALSE(tray_provider_readings(stranger, *registry_, usage, settings_));
}

TEST(TrayNumberTexts, CompactCountsAndValueTexts) {
    const std::pair<std::uint64_t, const char*> counts[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1.0K"},
        {1250, "1.2K"},
        {999'999, "1000.0K"},
        {1'000'000, "1.0M"},
        {5'000'000'000, "5000.0M"},
    };
    for (const auto& [count, expected] : counts) {
        EXPECT_EQ(format_compact_count(count), expected) << count;
    }
    EXPECT_EQ(format_metric_value_text(value(1234567.5, ValueKind::Count)), "1234568");
    EXPECT_EQ(format_metric_value_text(value(0.125, ValueKind::Dollars, "cr")), "$0.12 cr");
    ASSERT_TRUE(
        tray_tooltip_provider_line({ValueMetric{"empty", "Empty", {}, {}}}, "empty", std::nullopt));
    EXPECT_EQ(
        tray_tooltip_provider_line({ValueMetric{"empty", "Empty", {}, {}}}, "empty", std::nullopt)
            ->long_text,
        "Empty ");
}

}  // namespace
}  // namespace tallyfern::service
