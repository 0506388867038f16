#include "model/descriptor.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tallyfern {
namespace {

TEST(Descriptor, WritesEveryKeyAndTaggedSources) {
    ProviderDescriptor d;
    d.id = "codex";
    d.display_name = "Codex";
    d.short_name = "CX";
    d.fallback_enabled = true;
    d.links = {provider_link_new("Usage", "https://example.test/usage")};
    d.metrics = {
        metric_descriptor_new("codex.session", "Session", QuotaSource{"session", true}, true, true,
                              MetricSection::AlwaysVisible, true, "S", std::nullopt),
        metric_descriptor_new("codex.credits", "Credits", QuotaOrValueSource{"credits", false},
                              true, false, MetricSection::OnDemand, false, "C", "cr"),
        metric_descriptor_new("codex.balance", "Balance", ValueSource{"balance"}, false, true,
                              MetricSection::OnDemand, false, std::nullopt, std::nullopt),
        metric_descriptor_new("codex.plan", "Plan", StatusSource{"plan"}, false, true,
                              MetricSection::OnDemand, false, std::nullopt, "ignored"),
        metric_descriptor_new("codex.month", "Month", UsageSource{UsagePeriodSelection::Last30Days},
                              false, true, MetricSection::OnDemand, false, std::nullopt,
                              std::nullopt),
        metric_descriptor_new("codex.trend", "Trend", TrendSource{}, false, true,
                              MetricSection::OnDemand, false, std::nullopt, std::nullopt),
    };
    EXPECT_EQ(
        serialize_provider_descriptor(d),
        R"({"id":"codex","displayName":"Codex","shortName":"CX","fallbackEnabled":true,)"
        R"("localUsageSourceNote":null,"links":[{"label":"Usage","url":"https://example.test/usage"}],)"
        R"("metrics":[)"
        R"({"id":"codex.session","label":"Session","source":{"kind":"quota","sourceId":"session",)"
        R"("sessionWindow":true},"pinnable":true,"defaultEnabled":true,)"
        R"("defaultSection":"alwaysVisible","defaultPinned":true,)"
        R"("tray":{"shortLabel":"S","suffix":null}},)"
        R"({"id":"codex.credits","label":"Credits","source":{"kind":"quotaOrValue",)"
        R"("sourceId":"credits","sessionWindow":false},"pinnable":true,"defaultEnabled":false,)"
        R"("defaultSection":"onDemand","defaultPinned":false,)"
        R"("tray":{"shortLabel":"C","suffix":"cr"}},)"
        R"({"id":"codex.balance","label":"Balance","source":{"kind":"value","sourceId":"balance"},)"
        R"("pinnable":false,"defaultEnabled":true,"defaultSection":"onDemand",)"
        R"("defaultPinned":false,"tray":null},)"
        R"({"id":"codex.plan","label":"Plan","source":{"kind":"status","sourceId":"plan"},)"
        R"("pinnable":false,"defaultEnabled":true,"defaultSection":"onDemand",)"
        R"("defaultPinned":false,"tray":null},)"
        R"({"id":"codex.month","label":"Month","source":{"kind":"usage","period":"last30Days"},)"
        R"("pinnable":false,"defaultEnabled":true,"defaultSection":"onDemand",)"
        R"("defaultPinned":false,"tray":null},)"
        R"({"id":"codex.trend","label":"Trend","source":{"kind":"trend"},)"
        R"("pinnable":false,"defaultEnabled":true,"defaultSection":"onDemand",)"
        R"("defaultPinned":false,"tray":null}]})");

    EXPECT_EQ(metric_source_id(d.metrics[0].source), "session");
    EXPECT_EQ(metric_source_id(d.metrics[5].source), std::nullopt);

    ProviderCatalog catalog{{d}, {"openrouter"}};
    const std::string text = serialize_provider_catalog(catalog);
    EXPECT_TRUE(text.starts_with(R"({"providers":[{"id":"codex",)"));
    EXPECT_TRUE(text.ends_with(R"(]}],"apiKeyProviderIds":["openrouter"]})"));
}

TEST(Descriptor, LinkNormalisationKeepsOnlyWebLinksTrimmed) {
    const std::vector<ProviderLink> links = {
        provider_link_new(" Dashboard ", "\t https://example.test/a \n"),
        provider_link_new("Caps", "HTTPS://example.test/b"),
        provider_link_new("Other scheme", "ftp://example.test/c"),
        provider_link_new("   ", "https://example.test/d"),
        provider_link_new("Plain", "http://example.test/e"),
        provider_link_new("Wide space", "\u3000https://example.test/f\u00a0"),
        provider_link_new("Bare", "https:/example.test"),
    };
    const std::vector<ProviderLink> kept = normalize_provider_links(links);
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0], (ProviderLink{"Dashboard", "https://example.test/a"}));
    EXPECT_EQ(kept[1], (ProviderLink{"Plain", "http://example.test/e"}));
    EXPECT_EQ(kept[2], (ProviderLink{"Wide space", "https://example.test/f"}));
}

}  // namespace
}  // namespace tallyfern
