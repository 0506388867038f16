#include "model/payload_phone.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tallyfern {
namespace {

QuotaWindow window(std::string label, double used, std::optional<Timestamp> resets = {}) {
    QuotaWindow w;
    w.id = "w";
    w.label = std::move(label);
    w.used_percent = used;
    w.resets_at = resets;
    return w;
}

TEST(PhoneSyncStatus, ReadsObjectOrArrayForm) {
    auto minimal =
        deserialize_phone_sync_status(R"({"serverUrl":"https://a.test","connected":true})");
    ASSERT_TRUE(minimal.has_value()) << minimal.error().message;
    EXPECT_EQ(*minimal, (PhoneSyncStatus{"https://a.test", true, std::nullopt}));

    auto array = deserialize_phone_sync_status(R"(["https://a.test",false,"Pairing expired."])");
    ASSERT_TRUE(array.has_value()) << array.error().message;
    EXPECT_EQ(*array, (PhoneSyncStatus{"https://a.test", false, "Pairing expired."}));

    const std::vector<std::pair<std::string, std::string>> bad = {
        {R"({"serverUrl":"https://a.test"})", "missing field `connected` at line 1 column 30"},
        {R"({"serverUrl":"x","connected":true,"connected":true})",
         "duplicate field `connected` at line 1 column 45"},
        {R"(["https://a.test",true])",
         "invalid length 2, expected struct PhoneSyncStatus with 3 elements at line 1 column 23"},
        {R"({"serverUrl":"x","connected":"yes"})",
         "invalid type: string \"yes\", expected a boolean at line 1 column 34"},
    };
    for (const auto& [text, message] : bad) {
        SCOPED_TRACE(text);
        auto result = deserialize_phone_sync_status(text);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message, message);
    }
}

TEST(PhoneSyncStatus, FileFormIsIndentedAndReadsBack) {
    const PhoneSyncStatus status{"https://sync.test", true, std::nullopt};
    const std::string text = serialize_phone_sync_status(status);
    EXPECT_EQ(text,
              "{\n  \"serverUrl\": \"https://sync.test\",\n  \"connected\": true,\n"
              "  \"lastError\": null\n}");
    EXPECT_EQ(deserialize_phone_sync_status(text), status);
}

TEST(PhoneReadings, BarsRoundClampAndCut) {
    const std::string long_label(100, 'L');
    std::vector<QuotaWindow> windows = {
        window("  Session  ", 33.333, Timestamp{1700000000, 0}),
        window(" \t ", 50),  // no bar, still counted
        window("Weekly", 101.5, Timestamp{1700000000, 250000000}),
        window("Low", -4),
        window("Edge", 99.996),
        window("Half", 12.345),  // 1234.5 rounds away from zero
        window(long_label, std::numeric_limits<double>::quiet_NaN()),
        window("Wide \u00e9\u00e9\u00e9", 1),
    };
    for (int i = 0; i < 7; ++i) {
        windows.push_back(window("Extra " + std::to_string(i), 1));
    }
    ASSERT_EQ(windows.size(), 15u);
    const std::vector<ReadingBar> bars = phone_reading_bars(windows);
    ASSERT_EQ(bars.size(), 11u);  // the first 12 windows, one of them blank
    EXPECT_EQ(bars[0], (ReadingBar{"Session", 33.33, "2023-11-14T22:13:20+00:00"}));
    EXPECT_EQ(bars[1], (ReadingBar{"Weekly", 100.0, "2023-11-14T22:13:20.250+00:00"}));
    EXPECT_EQ(bars[2].used, 0.0);
    EXPECT_EQ(bars[3].used, 100.0);
    EXPECT_EQ(bars[4].used, 12.35);
    EXPECT_EQ(bars[5].label, std::string(80, 'L'));
    EXPECT_TRUE(std::isnan(bars[5].used));
    EXPECT_EQ(bars[6].label, "Wide \u00e9\u00e9\u00e9");
    EXPECT_EQ(bars[10].label, "Extra 3");

    EXPECT_EQ(serialize_reading_bar(bars[5]),
              R"({"label":")" + std::string(80, 'L') + R"(","used":null,"resets":null})");
}

TEST(PhoneReadings, OnlyKnownFamiliesWithPlanCut) {
    ProviderSnapshot snapshot;
    snapshot.provider_id = "claude@0a1b2c3d";
    snapshot.plan = "  " + std::string(79, 'p') + "\u00fc\u00fc  ";
    snapshot.quotas = {window("Session", 10)};

    auto reading = provider_reading_from_snapshot("claude@0a1b2c3d", snapshot);
    ASSERT_TRUE(reading.has_value());
    EXPECT_EQ(reading->provider, "claude");
    EXPECT_EQ(reading->plan, std::string(79, 'p') + "\u00fc");
    EXPECT_EQ(serialize_provider_reading(*reading),
              R"({"provider":"claude","plan":")" + *reading->plan +
                  R"(","bars":[{"label":"Session","used":10.0,"resets":null}]})");

    snapshot.plan = "   ";
    EXPECT_EQ(provider_reading_from_snapshot("codex", snapshot)->plan, std::nullopt);
    EXPECT_FALSE(provider_reading_from_snapshot("zai", snapshot).has_value());
    EXPECT_FALSE(provider_reading_from_snapshot("claudex", snapshot).has_value());

    UsageState state;
    state.providers["kimi"].snapshot = snapshot;
    state.providers["grok"].snapshot = snapshot;
    state.providers["cursor"];  // no snapshot
    const std::vector<ProviderReading> all = provider_readings(state);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].provider, "grok");
}

}  // namespace
}  // namespace tallyfern
