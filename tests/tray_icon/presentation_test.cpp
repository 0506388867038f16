#include "tray_icon/tray_presentation.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "service/pacing_fixtures.hpp"
#include "tray_icon/builtin_resources.hpp"

namespace tallyfern::tray_icon {
namespace {

using tallyfern::testing::metric;

QuotaWindow window(std::string id, std::string label, double used_percent) {
    QuotaWindow w;
    w.id = std::move(id);
    w.label = std::move(label);
    w.used_percent = used_percent;
    return w;
}

ProviderState with_snapshot(ProviderSnapshot snapshot) {
    ProviderState state;
    state.snapshot = std::move(snapshot);
    state.source = SnapshotSource::Live;
    return state;
}

// Claude with a weekly window and a plan, Codex with a session window and a plan.
struct Scene {
    Scene() {
        registry_ = tallyfern::testing::registry_of(
            {tallyfern::testing::provider(
                 "claude", "Claude",
                 {metric("claude.weekly", "Weekly", QuotaSource{"weekly", true}, "W"),
                  metric("claude.plan", "Plan", StatusSource{"plan"}, "P")}),
             tallyfern::testing::provider(
                 "codex", "Codex",
                 {metric("codex.session", "Session", QuotaSource{"session", true}, "S"),
                  metric("codex.plan", "Plan", StatusSource{"plan"}, "P")})});
        ProviderSnapshot claude;
        claude.provider_id = "claude";
        claude.quotas = {window("weekly", "Weekly", 58)};
        claude.status_metrics = {
            StatusMetric{"plan", "Plan", "Max", StatusTone::Neutral, std::nullopt}};
        ProviderSnapshot codex;
        codex.provider_id = "codex";
        codex.quotas = {window("session", "Session", 10)};
        codex.status_metrics = {
            StatusMetric{"plan", "Plan", "Pro", StatusTone::Neutral, std::nullopt}};
        usage_.providers["claude"] = with_snapshot(claude);
        usage_.providers["codex"] = with_snapshot(codex);
        settings_.usage_display = UsageDisplay::Left;
        settings_.providers = {layout("claude", {}), layout("codex", {})};
    }

    static ProviderLayout layout(std::string id, std::vector<std::string> pinned) {
        ProviderLayout l;
        l.id = id;
        l.enabled = true;
        for (const char* metric : {"weekly", "plan", "session"}) {
            const std::string metric_id = id + "." + metric;
            const bool pin = std::find(pinned.begin(), pinned.end(), metric_id) != pinned.end();
            l.metrics.push_back(MetricLayout{metric_id, true, MetricSection::AlwaysVisible, pin});
        }
        return l;
    }

    void pin(std::size_t provider, std::vector<std::string> metrics) {
        settings_.providers[provider] = layout(settings_.providers[provider].id, metrics);
    }

    providers::RegistryHandle registry_;
    UsageState usage_;
    AppSettings settings_;
};

TEST(TrayPresentation, TooltipAndIconFollowTheStarredMetrics) {
    struct Case {
        const char* name;
        std::function<void(Scene&)> change;
        std::string tooltip;
        // The gauge's fill and remaining share; none for the packaged image.
        std::optional<std::pair<double, double>> gauge;
    };
    const Case cases[] = {
        {"nothing starred", [](Scene&) {}, "Tallyfern", std::nullopt},
        {"text entries only",
         [](Scene& t) {
             t.pin(0, {"claude.plan"});
             t.pin(1, {"codex.plan"});
         },
         "Tallyfern\nClaude Plan Max \u00B7 Codex Plan Pro", std::nullopt},
        {"one window shown as left", [](Scene& t) { t.pin(0, {"claude.weekly"}); },
         "Tallyfern\nClaude Weekly 42% left", std::pair{0.42, 0.42}},
        {"one window shown as used",
         [](Scene& t) {
             t.pin(0, {"claude.weekly"});
             t.settings_.usage_display = UsageDisplay::Used;
         },
         "Tallyfern\nClaude Weekly 58% used", std::pair{0.58, 0.42}},
        {"two providers: the first window gauges",
         [](Scene& t) {
             t.pin(0, {"claude.plan", "claude.weekly"});
             t.pin(1, {"codex.session"});
         },
         "Tallyfern\nClaude Weekly 42% left \u00B7 Claude Plan Max \u00B7 Codex Session 90% left",
         std::pair{0.42, 0.42}},
        {"provider order of the settings",
         [](Scene& t) {
             t.pin(0, {"claude.weekly"});
             t.pin(1, {"codex.session"});
             std::swap(t.settings_.providers[0], t.settings_.providers[1]);
         },
         "Tallyfern\nCodex Session 90% left \u00B7 Claude Weekly 42% left", std::pair{0.9, 0.9}},
        {"a disabled provider gives nothing",
         [](Scene& t) {
             t.pin(0, {"claude.weekly"});
             t.pin(1, {"codex.session"});
             t.settings_.providers[0].enabled = false;
         },
         "Tallyfern\nCodex Session 90% left", std::pair{0.9, 0.9}},
        {"a metric switched off is still listed",
         [](Scene& t) {
             t.pin(0, {"claude.weekly"});
             t.settings_.providers[0].metrics[0].enabled = false;
         },
         "Tallyfern\nClaude Weekly 42% left", std::pair{0.42, 0.42}},
        {"a provider without a snapshot gives nothing",
         [](Scene& t) {
             t.pin(0, {"claude.weekly"});
             t.pin(1, {"codex.session"});
             t.usage_.providers["claude"].snapshot.reset();
         },
         "Tallyfern\nCodex Session 90% left", std::pair{0.9, 0.9}},
        {"a cached snapshot counts as a live one",
         [](Scene& t) {
             t.pin(1, {"codex.session"});
             t.usage_.providers["codex"].source = SnapshotSource::Cache;
             t.usage_.providers["codex"].stale = true;
         },
         "Tallyfern\nCodex Session 90% left", std::pair{0.9, 0.9}},
        {"missing state, unknown provider and unknown metric",
         [](Scene& t) {
             t.pin(0, {"claude.weekly"});
             t.usage_.providers.erase("claude");
             t.settings_.providers.push_back(Scene::layout("gone", {"gone.weekly"}));
             t.settings_.providers[1].metrics.push_back(
                 MetricLayout{"codex.unknown", true, MetricSection::AlwaysVisible, true});
         },
         "Tallyfern", std::nullopt},
        {"custom names, an empty one too",
         [](Scene& t) {
             t.pin(0, {"claude.weekly", "claude.plan"});
             t.pin(1, {"codex.plan"});
             t.settings_.provider_names["claude"] = "Work";
             t.settings_.provider_names["codex"] = "";
         },
         "Tallyfern\nWork Weekly 42% left \u00B7 Work Plan Max \u00B7  Plan Pro",
         std::pair{0.42, 0.42}},
        {"a name that looks like markup stays as typed",
         [](Scene& t) {
             t.pin(0, {"claude.plan"});
             t.settings_.provider_names["claude"] = "<b>Team</b> & co";
         },
         "Tallyfern\n<b>Team</b> & co Plan Max", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene fresh;
        c.change(fresh);
        const TrayPresentation presentation =
            build_tray_presentation(fresh.usage_, fresh.settings_, *fresh.registry_);
        EXPECT_EQ(presentation.tooltip, c.tooltip);
        const TrayIconImage expected =
            c.gauge ? render_tray_icon(c.gauge->first, c.gauge->second) : packaged_tray_image();
        EXPECT_TRUE(presentation.icon == expected);
    }
}

TEST(TrayPackagedImage, DecodesToFullColour32By32) {
    const TrayIconImage& image = packaged_tray_image();
    ASSERT_EQ(image.width, 32u);
    ASSERT_EQ(image.height, 32u);
    ASSERT_EQ(image.rgba.size(), 32u * 32u * 4u);
    // The first segment is the mark's blue, at the left of the ring.
    const std::size_t left = (16 * 32 + 3) * 4;
    EXPECT_NEAR(image.rgba[left], 22, 3);
    EXPECT_NEAR(image.rgba[left + 1], 137, 3);
    EXPECT_NEAR(image.rgba[left + 2], 239, 3);
    EXPECT_EQ(image.rgba[left + 3], 255);
    EXPECT_EQ(image.rgba[3], 0);
    EXPECT_EQ(decode_tray_png(builtin_tray_png())->rgba, image.rgba);
}

TEST(TrayPackagedImage, DefectiveImagesAreRefused) {
    const unsigned char not_png[] = {'G', 'I', 'F', '8', '9', 'a'};
    EXPECT_FALSE(decode_tray_png(not_png).has_value());
    const auto whole = builtin_tray_png();
    EXPECT_FALSE(decode_tray_png(whole.first(whole.size() / 2)).has_value());
    EXPECT_FALSE(decode_tray_png({}).has_value());
}

TEST(TrayPackagedImageDeath, ADefectiveBundledImageStopsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const unsigned char not_png[] = {'x'};
    EXPECT_DEATH((void)require_tray_png(not_png),
                 "bundled Tallyfern tray mark must be a valid PNG");
}

}  // namespace
}  // namespace tallyfern::tray_icon
