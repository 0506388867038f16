#include "model/app_settings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tallyfern {
namespace {

constexpr std::string_view kDefaultText =
    R"({"schemaVersion":7,"providers":[],"knownProviderIds":[],"providerNames":{},)"
    R"("showTotalSpend":true,"theme":"system","density":"default","reduceAnimations":false,)"
    R"("windowMode":"popup","menuBarStyle":"text","usageDisplay":"left",)"
    R"("resetDisplay":"countdown","timeFormat":"system","alwaysShowPacing":false,)"
    R"("launchAtLogin":false,"autoCheckUpdates":true,"dismissedUpdateVersion":null,)"
    R"("lastUpdateCheckAt":null,"globalShortcut":null,"logLevel":"info",)"
    R"("notifications":{"almostOut":false,"cuttingItClose":false,"willRunOut":false},)"
    R"("totalSpendMetric":"cost","totalSpendPeriod":"today","detectionNoticeDismissed":false})";

AppSettings read_ok(std::string_view text) {
    auto result = deserialize_app_settings(text);
    EXPECT_TRUE(result.has_value()) << text << " -> " << result.error().message;
    return result ? *result : AppSettings{};
}

std::string read_error(std::string_view text) {
    auto result = deserialize_app_settings(text);
    EXPECT_FALSE(result.has_value()) << text;
    return result ? std::string() : result.error().message;
}

TEST(AppSettings, EmptyObjectIsTheDefaultRecord) {
    const AppSettings s = read_ok("  {}");
    EXPECT_EQ(s, AppSettings{});
    EXPECT_EQ(s.schema_version, 7u);
    EXPECT_EQ(serialize_app_settings(AppSettings{}), kDefaultText);
    // Keys in another case style are unknown and skipped.
    EXPECT_EQ(read_ok(R"({"SchemaVersion":3,"show_total_spend":false,"Theme":"dark"})"),
              AppSettings{});
}

TEST(AppSettings, FullRecordRoundTrips) {
    AppSettings s;
    s.schema_version = 5;
    s.providers = {{"claude",
                    true,
                    true,
                    false,
                    {{"claude.session", true, MetricSection::AlwaysVisible, true},
                     {"claude.weekly", false, MetricSection::OnDemand, false}}},
                   {"codex", false, false, true, {}}};
    s.known_provider_ids = {"codex", "claude"};
    s.provider_names = {{"claude", "Work"}, {"claude@0a1b2c3d", "Home"}};
    s.show_total_spend = false;
    s.theme = ThemePreference::Dark;
    s.density = DensityPreference::Compact;
    s.reduce_animations = true;
    s.window_mode = WindowMode::Floating;
    s.menu_bar_style = MenuBarStyle::Bars;
    s.usage_display = UsageDisplay::Used;
    s.reset_display = ResetDisplay::Exact;
    s.time_format = TimeFormat::TwentyFourHour;
    s.always_show_pacing = true;
    s.launch_at_login = true;
    s.auto_check_updates = false;
    s.dismissed_update_version = "";
    s.last_update_check_at = Timestamp{1700000000, 500000000};
    s.global_shortcut = "Ctrl+Shift+K";
    s.log_level = LogLevel::Debug;
    s.notifications = {false, true, true};
    s.total_spend_metric = TotalSpendMetric::CostPerMillion;
    s.total_spend_period = UsagePeriodSelection::Last30Days;
    s.detection_notice_dismissed = true;

    const std::string text = serialize_app_settings(s);
    EXPECT_NE(text.find(R"("lastUpdateCheckAt":"2023-11-14T22:13:20.500Z")"), std::string::npos);
    EXPECT_NE(text.find(R"("dismissedUpdateVersion":"")"), std::string::npos);
    EXPECT_NE(text.find(R"("providers":[{"id":"claude","enabled":true,"detected":true,)"
                        R"("expanded":false,"metrics":[{"id":"claude.session","enabled":true,)"
                        R"("section":"alwaysVisible","pinned":true},)"),
              std::string::npos);
    EXPECT_EQ(read_ok(text), s);
}

TEST(AppSettings, EnumerationSpellings) {
    struct Row {
        std::string json;
        bool ok;
        std::string error;  // when !ok
    };
    const std::vector<Row> rows = {
        {R"({"windowMode":"Popup"})", true, ""},
        {R"({"windowMode":"floating "})", true, ""},
        {R"({"logLevel":"INFO"})", true, ""},
        {R"({"logLevel":"trace"})", true, ""},
        {R"({"logLevel":"DEBUG"})", true, ""},
        {R"({"theme":"Dark"})", false,
         "unknown variant `Dark`, expected one of `system`, `light`, `dark` at line 1 column 15"},
        {R"({"density":"Compact"})", false,
         "unknown variant `Compact`, expected `default` or `compact` at line 1 column 20"},
        {R"({"logLevel":2})", false, "expected value at line 1 column 13"},
        {R"({"windowMode":null})", false, "expected value at line 1 column 15"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.json);
        if (row.ok) {
            const AppSettings s = read_ok(row.json);
            EXPECT_EQ(s.window_mode, WindowMode::Popup);
            EXPECT_EQ(s.log_level, LogLevel::Info);
        } else {
            EXPECT_EQ(read_error(row.json), row.error);
        }
    }
    EXPECT_EQ(read_ok(R"({"windowMode":"floating","logLevel":"warn"})").log_level, LogLevel::Warn);
    EXPECT_EQ(read_ok(R"({"windowMode":"floating"})").window_mode, WindowMode::Floating);
}

TEST(AppSettings, ReadFailures) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {R"(true)", "invalid type: boolean `true`, expected struct AppSettings at line 1 column 4"},
        {R"("x")", "invalid type: string \"x\", expected struct AppSettings at line 1 column 3"},
        {R"({"theme":"dark","theme":"dark"})", "duplicate field `theme` at line 1 column 23"},
        {R"({"showTotalSpend":null})",
         "invalid type: null, expected a boolean at line 1 column 22"},
        {R"({"providers":null})", "invalid type: null, expected a sequence at line 1 column 17"},
        {R"({"notifications":null})",
         "invalid type: null, expected struct NotificationPreferences at line 1 column 21"},
        {R"({"schemaVersion":-1})",
         "invalid value: integer `-1`, expected u32 at line 1 column 19"},
        {R"({"schemaVersion":7.0})",
         "invalid type: floating point `7.0`, expected u32 at line 1 column 20"},
        {R"({"schemaVersion":4294967296})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 27"},
        {R"({"providerNames":{"a":1}})",
         "invalid type: integer `1`, expected a string at line 1 column 23"},
        {R"({"notifications":{"willRunOut":true,"willRunOut":false}})",
         "duplicate field `willRunOut` at line 1 column 48"},
        {R"({"lastUpdateCheckAt":"yesterday"})", ""},
        {R"({"x":[1,}})", ""},
        {R"({} x)", "trailing characters at line 1 column 4"},
    };
    for (const auto& [json, message] : rows) {
        SCOPED_TRACE(json);
        const std::string error = read_error(json);
        if (!message.empty()) {
            EXPECT_EQ(error, message);
        } else {
            EXPECT_FALSE(error.empty());
        }
    }
}

TEST(AppSettings, OptionalsMapsAndTimes) {
    // Unknown keys may repeat; null is absent only for the three optional fields.
    const AppSettings a = read_ok(
        R"({"extra":1,"extra":{"deep":[true]},"dismissedUpdateVersion":null,)"
        R"("globalShortcut":"","providerNames":{"zai":"Z","claude":"C","claude":"Second"},)"
        R"("lastUpdateCheckAt":"2024-03-01T12:00:00+02:00","notifications":{"willRunOut":true}})");
    EXPECT_EQ(a.dismissed_update_version, std::nullopt);
    EXPECT_EQ(a.global_shortcut, std::optional<std::string>(""));
    EXPECT_EQ(a.notifications, (NotificationPreferences{false, false, true}));
    const std::string text = serialize_app_settings(a);
    EXPECT_NE(text.find(R"("providerNames":{"claude":"Second","zai":"Z"})"), std::string::npos);
    EXPECT_NE(text.find(R"("lastUpdateCheckAt":"2024-03-01T10:00:00Z")"), std::string::npos);
    EXPECT_NE(text.find(R"("dismissedUpdateVersion":null)"), std::string::npos);
}

TEST(AppSettings, LayoutsRequireEveryKey) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {R"({"providers":[{"id":"a","enabled":true,"expanded":false,"metrics":[]}]})",
         "missing field `detected` at line 1 column 69"},
        {R"({"providers":[{"detected":true,"expanded":false,"metrics":[]}]})",
         "missing field `id` at line 1 column 61"},
        {R"({"providers":[{"id":"a","enabled":true,"detected":true,"expanded":false,)"
         R"("metrics":[{"id":"a.b","enabled":true,"section":"AlwaysVisible","pinned":false}]}]})",
         "unknown variant `AlwaysVisible`, expected `alwaysVisible` or `onDemand` at line 1 "
         "column 135"},
        {R"({"providers":[{"id":"a","enabled":true,"detected":true,"expanded":false,)"
         R"("metrics":[{"id":"a.b","enabled":true,"section":"onDemand","pinned":null}]}]})",
         "invalid type: null, expected a boolean at line 1 column 144"},
    };
    for (const auto& [json, message] : rows) {
        SCOPED_TRACE(json);
        EXPECT_EQ(read_error(json), message);
    }
    // Undeclared keys inside layouts are dropped.
    const AppSettings s = read_ok(
        R"({"providers":[{"id":"a","enabled":true,"detected":false,"expanded":false,"x":1,)"
        R"("metrics":[{"id":"a.b","y":null,"enabled":true,"section":"onDemand","pinned":false}]}]})");
    EXPECT_TRUE(serialize_app_settings(s).starts_with(
        R"({"schemaVersion":7,"providers":[{"id":"a","enabled":true,"detected":false,)"
        R"("expanded":false,"metrics":[{"id":"a.b","enabled":true,"section":"onDemand",)"
        R"("pinned":false}]}],)"));
}

TEST(AppSettings, FieldNumbers) {
    EXPECT_EQ(deserialize_app_settings_field("schemaVersion"), 0u);
    EXPECT_EQ(deserialize_app_settings_field("logLevel"), 19u);
    EXPECT_EQ(deserialize_app_settings_field("detectionNoticeDismissed"), 23u);
    EXPECT_EQ(deserialize_app_settings_field("LogLevel"), std::nullopt);
}

TEST(ProviderLayouts, EqualityIsPositional) {
    const MetricLayout m{"a.x", true, MetricSection::AlwaysVisible, false};
    const std::vector<ProviderLayout> one = {{"a", true, false, false, {m}},
                                             {"b", false, false, false, {}}};
    std::vector<ProviderLayout> swapped = {one[1], one[0]};
    EXPECT_TRUE(provider_layouts_equal(one, one));
    EXPECT_FALSE(provider_layouts_equal(one, swapped));
    std::vector<ProviderLayout> section = one;
    section[0].metrics[0].section = MetricSection::OnDemand;
    EXPECT_FALSE(provider_layouts_equal(one, section));
    EXPECT_FALSE(provider_layouts_equal(one, {one[0]}));
}

}  // namespace
}  // namespace tallyfern
