#include "providers/registry.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "test_providers.hpp"

namespace tallyfern::providers {
namespace {

using testing::plain_metric;
using testing::quota_metric;
using testing::test_provider;
using testing::valid_descriptor;

std::expected<RegistryHandle, RegistryError> build(const std::vector<ProviderDescriptor>& list) {
    std::vector<ProviderRegistry::ProviderHandle> providers;
    for (const ProviderDescriptor& d : list) {
        providers.push_back(test_provider(d));
    }
    return build_provider_registry(std::move(providers));
}

MetricDescriptor with(MetricDescriptor m, const std::function<void(MetricDescriptor&)>& change) {
    change(m);
    return m;
}

TEST(ProviderRegistry, RejectsEachBrokenRuleWithItsText) {
    using List = std::vector<ProviderDescriptor>;
    const auto one = [](const std::function<void(ProviderDescriptor&)>& change) {
        ProviderDescriptor d = valid_descriptor("alpha");
        change(d);
        return List{d};
    };
    const auto metrics = [&](std::vector<MetricDescriptor> extra) {
        return one([&](ProviderDescriptor& d) {
            d.metrics.insert(d.metrics.end(), extra.begin(), extra.end());
        });
    };
    const MetricDescriptor pinned = quota_metric("alpha.x", "x", true);
    const MetricDescriptor trend = plain_metric("alpha.trend", TrendSource{});

    struct Case {
        const char* name;
        List descriptors;
        std::string text;
    };
    const Case cases[] = {
        {"duplicate provider", {valid_descriptor("alpha"), valid_descriptor("alpha")},
         "duplicate provider id `alpha`"},
        {"blank id", one([](auto& d) { d.id = " \t"; }), "provider id is empty"},
        {"blank display name", one([](auto& d) { d.display_name = "\xe3\x80\x80"; }),
         "provider `alpha` has no display name"},
        {"blank short name", one([](auto& d) { d.short_name = ""; }),
         "provider `alpha` has no tray short name"},
        {"no metrics", one([](auto& d) { d.metrics.clear(); }), "provider `alpha` has no metrics"},
        {"prefix alone", metrics({plain_metric("alpha.", StatusSource{"s"})}),
         "metric `alpha.` must use provider prefix `alpha.`"},
        {"letter after id", metrics({plain_metric("alphax", StatusSource{"s"})}),
         "metric `alphax` must use provider prefix `alpha.`"},
        {"other provider's prefix", metrics({plain_metric("beta.s", StatusSource{"s"})}),
         "metric `beta.s` must use provider prefix `alpha.`"},
        {"prefix checked before duplicates",
         metrics({plain_metric("alpha.", StatusSource{"s"}), plain_metric("alpha.", StatusSource{"s"})}),
         "metric `alpha.` must use provider prefix `alpha.`"},
        {"duplicate metric in provider", metrics({quota_metric("alpha.session", "other")}),
         "duplicate metric id `alpha.session`"},
        {"duplicate metric across providers",
         [] {
             ProviderDescriptor a = valid_descriptor("a");
             a.metrics.push_back(plain_metric("a.b.c", StatusSource{"s"}));
             ProviderDescriptor ab = valid_descriptor("a.b");
             ab.metrics.push_back(plain_metric("a.b.c", StatusSource{"s"}));
             return List{a, ab};
         }(),
         "duplicate metric id `a.b.c`"},
        {"blank label", metrics({with(trend, [](auto& m) { m.label = " "; })}),
         "metric `alpha.trend` has no label"},
        {"blank quota source id", metrics({quota_metric("alpha.q", " ")}),
         "metric `alpha.q` has an empty source id"},
        {"blank status source id", metrics({plain_metric("alpha.s", StatusSource{""})}),
         "metric `alpha.s` has an empty source id"},
        {"trend pinnable", metrics({with(trend, [](auto& m) { m.pinnable = true; })}),
         "trend metric `alpha.trend` cannot be pinnable"},
        {"trend default pinned", metrics({with(trend, [](auto& m) { m.default_pinned = true; })}),
         "metric `alpha.trend` has an invalid default pin"},
        {"trend with tray", metrics({with(trend, [](auto& m) { m.tray = TrayLabel{"T", {}}; })}),
         "metric `alpha.trend` has inconsistent tray metadata"},
        {"pin not pinnable", metrics({with(pinned, [](auto& m) { m.pinnable = false; })}),
         "metric `alpha.x` has an invalid default pin"},
        {"pin not enabled", metrics({with(pinned, [](auto& m) { m.default_enabled = false; })}),
         "metric `alpha.x` has an invalid default pin"},
        {"pin without tray", metrics({with(pinned, [](auto& m) { m.tray.reset(); })}),
         "metric `alpha.x` has inconsistent tray metadata"},
        {"pin with blank tray label",
         metrics({with(pinned, [](auto& m) { m.tray = TrayLabel{"  ", "x"}; })}),
         "metric `alpha.x` has an empty tray label"},
        {"pinnable without tray",
         metrics({with(quota_metric("alpha.q", "q"), [](auto& m) { m.tray.reset(); })}),
         "metric `alpha.q` has inconsistent tray metadata"},
        {"tray without pinnable",
         metrics({with(plain_metric("alpha.v", ValueSource{"v"}),
                       [](auto& m) { m.tray = TrayLabel{"V", {}}; })}),
         "metric `alpha.v` has inconsistent tray metadata"},
        {"blank tray label",
         metrics({with(quota_metric("alpha.q", "q"), [](auto& m) { m.tray = TrayLabel{"", {}}; })}),
         "metric `alpha.q` has an empty tray label"},
        {"three default pins",
         metrics({pinned, quota_metric("alpha.y", "y", true), quota_metric("alpha.z", "z", true)}),
         "provider `alpha` has more than 2 default pins"},
        {"metric rules before the pin count",
         metrics({pinned, quota_metric("alpha.y", "y", true), quota_metric("alpha.z", "z", true),
                  with(trend, [](auto& m) { m.label = ""; })}),
         "metric `alpha.trend` has no label"},
        {"only on-demand defaults",
         one([](auto& d) { d.metrics[0].default_section = MetricSection::OnDemand; }),
         "provider `alpha` has no default always-visible metric"},
        {"always-visible but not enabled",
         one([](auto& d) { d.metrics[0].default_enabled = false; }),
         "provider `alpha` has no default always-visible metric"},
        {"no fallback provider",
         [] {
             List list{valid_descriptor("alpha"), valid_descriptor("beta")};
             for (auto& d : list) {
                 d.fallback_enabled = false;
             }
             return list;
         }(),
         "registry has no fallback-enabled provider"},
        {"first broken provider wins",
         [] {
             ProviderDescriptor bad = valid_descriptor("beta");
             bad.display_name = "";
             ProviderDescriptor worse = valid_descriptor("gamma");
             worse.metrics.clear();
             return List{valid_descriptor("alpha"), bad, worse};
         }(),
         "provider `beta` has no display name"},
    };
    for (const Case& c : cases) {
        const auto built = build(c.descriptors);
        ASSERT_FALSE(built) << c.name;
        EXPECT_FALSE(built.error().is_empty()) << c.name;
        EXPECT_EQ(built.error().message(), c.text) << c.name;
        EXPECT_EQ(built.error().display_text(), "Provider definition is invalid: " + c.text)
            << c.name;
    }
}

TEST(ProviderRegistry, EmptyListIsItsOwnError) {
    const auto built = build_provider_registry({});
    ASSERT_FALSE(built);
    EXPECT_TRUE(built.error().is_empty());
    EXPECT_EQ(built.error().display_text(), "Provider registry contains no providers.");
    EXPECT_EQ(built.error().debug_form(), "Empty");
    EXPECT_EQ(RegistryError::invalid("x `y`").debug_form(), "Invalid(\"x `y`\")");
}

TEST(ProviderRegistry, IndexesProvidersMetricsAndLinks) {
    ProviderDescriptor alpha = valid_descriptor("alpha");
    alpha.fallback_enabled = false;
    alpha.links = {provider_link_new(" Usage ", "  https://example.test/usage\t"),
                   provider_link_new("Blank", "   "),
                   provider_link_new("Other scheme", "ftp://example.test"),
                   provider_link_new("Capital scheme", "HTTPS://example.test"),
                   provider_link_new(" ", "https://example.test/nolabel"),
                   provider_link_new("Status", "http://status.example.test")};
    // Two default pins are allowed.
    alpha.metrics.push_back(quota_metric("alpha.weekly", "weekly", true));
    alpha.metrics.push_back(quota_metric("alpha.monthly", "monthly", true));
    alpha.metrics.push_back(plain_metric("alpha.trend", TrendSource{}));

    auto a = test_provider(alpha);
    a->identity = SnapshotAccount{"acct-1"};
    a->account_entries = true;
    a->account = "acct-1";
    auto b = test_provider(valid_descriptor("beta"));
    b->api_key = true;
    auto c = test_provider(valid_descriptor("gamma"));
    c->api_key = true;

    const auto built = build_provider_registry({a, b, c});
    ASSERT_TRUE(built) << built.error().message();
    const ProviderRegistry& registry = **built;

    ASSERT_EQ(registry.descriptors().size(), 3u);
    EXPECT_EQ(registry.descriptors()[0].id, "alpha");
    EXPECT_EQ(registry.descriptors()[2].id, "gamma");
    EXPECT_EQ(registry.descriptors()[0].links,
              (std::vector<ProviderLink>{{"Usage", "https://example.test/usage"},
                                         {"Status", "http://status.example.test"}}));
    EXPECT_EQ(registry.api_key_provider_ids(), (std::vector<std::string>{"beta", "gamma"}));
    const ProviderCatalog catalog = registry.catalog();
    EXPECT_EQ(catalog.providers, registry.descriptors());
    EXPECT_EQ(catalog.api_key_provider_ids, registry.api_key_provider_ids());

    EXPECT_EQ(registry.position_of("gamma"), 2u);
    EXPECT_EQ(registry_get_provider(registry, "beta"), b);
    EXPECT_EQ(registry_get_provider(registry, ""), nullptr);
    EXPECT_EQ(registry_get_provider(registry, "Beta"), nullptr);
    EXPECT_EQ(registry_get_provider(registry, " beta"), nullptr);

    EXPECT_EQ(registry_snapshot_identity(registry, "alpha"),
              SnapshotIdentity(SnapshotAccount{"acct-1"}));
    EXPECT_EQ(registry_snapshot_identity(registry, "beta"), SnapshotIdentity(SnapshotNotTracked{}));
    EXPECT_EQ(registry_snapshot_identity(registry, "missing"),
              SnapshotIdentity(SnapshotNotTracked{}));
    EXPECT_TRUE(registry_provider_has_accounts(registry, "alpha"));
    EXPECT_FALSE(registry_provider_has_accounts(registry, "beta"));
    EXPECT_FALSE(registry_provider_has_accounts(registry, "missing"));
    EXPECT_TRUE(registry_has_account_identity(registry, "alpha"));
    EXPECT_FALSE(registry_has_account_identity(registry, "gamma"));
    EXPECT_FALSE(registry_has_account_identity(registry, "missing"));

    const MetricDescriptor* weekly = registry_find_metric(registry, "alpha.weekly");
    ASSERT_NE(weekly, nullptr);
    EXPECT_EQ(weekly, &registry.descriptors()[0].metrics[1]);
    EXPECT_EQ(registry_find_metric(registry, "gamma.session")->id, "gamma.session");
    EXPECT_EQ(registry_find_metric(registry, "alpha.nothing"), nullptr);
    EXPECT_EQ(registry.descriptor_of("beta")->id, "beta");
    EXPECT_EQ(registry.descriptor_of("nope"), nullptr);
}

TEST(ProviderRegistry, EnabledRegisteredIdsKeepLayoutOrder) {
    const auto built =
        build({valid_descriptor("alpha"), valid_descriptor("beta"), valid_descriptor("gamma")});
    ASSERT_TRUE(built);
    const auto layout = [](std::string id, bool enabled) {
        ProviderLayout l;
        l.id = std::move(id);
        l.enabled = enabled;
        return l;
    };
    const std::vector<ProviderLayout> layouts{layout("gamma", true), layout("old", true),
                                              layout("beta", false), layout("alpha", true)};
    EXPECT_EQ(collect_enabled_registered_ids(layouts, **built),
              (std::vector<std::string>{"gamma", "alpha"}));
}

TEST(ProviderInterface, DefaultsAndPlainRefresh) {
    auto provider = test_provider(valid_descriptor("alpha"));
    const UsageProvider& plain = *provider;
    // The base class defaults, reached through an object that overrides none of them.
    struct Bare final : UsageProvider {
        ProviderDescriptor descriptor() const override { return {}; }
        bool detect_credentials() const override { return false; }
        std::expected<ProviderSnapshot, ProviderError> fetch_snapshot() const override {
            ProviderSnapshot s;
            s.provider_id = "bare";
            return s;
        }
        RefreshOutcome refresh() const override { return plain_refresh(*this); }
    } bare;
    EXPECT_FALSE(bare.manual_refresh_only());
    EXPECT_FALSE(bare.accepts_cached_snapshot(ProviderSnapshot{}));
    EXPECT_FALSE(bare.joins_inflight_refresh());
    EXPECT_EQ(bare.snapshot_identity(), SnapshotIdentity(SnapshotNotTracked{}));
    EXPECT_FALSE(bare.supports_account_entries());
    EXPECT_FALSE(bare.accepts_api_key());
    EXPECT_EQ(bare.account_identity(), std::nullopt);
    const ApiKeyStateResult key_state = bare.api_key_state();
    ASSERT_TRUE(key_state);
    EXPECT_EQ(*key_state, std::nullopt);  // not supported, unlike ApiKeyStatus::NotSet
    const ProviderError refused{ProviderErrorKind::Internal,
                                "That provider does not accept an API key.", false};
    EXPECT_EQ(bare.save_api_key("sk-test").error(), refused);
    EXPECT_EQ(bare.clear_api_key().error(), refused);

    const RefreshOutcome ok = bare.refresh();
    ASSERT_TRUE(ok.result);
    EXPECT_EQ(ok.result->provider_id, "bare");
    EXPECT_EQ(ok.source, SnapshotSource::Live);
    EXPECT_EQ(ok.identity_key, std::nullopt);
    EXPECT_EQ(ok.account, std::nullopt);

    provider->fetch_result =
        std::unexpected(ProviderError{ProviderErrorKind::RateLimited, "Slow down.", true});
    const RefreshOutcome failed = plain.refresh();
    ASSERT_FALSE(failed.result);
    EXPECT_EQ(failed.result.error(),
              (ProviderError{ProviderErrorKind::RateLimited, "Slow down.", true}));
}

}  // namespace
}  // namespace tallyfern::providers
