#include "model/settings_arg.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tallyfern {
namespace {

using nlohmann::json;

std::string arg_error(const json& value) {
    auto result = deserialize_app_settings_arg(value);
    EXPECT_FALSE(result.has_value()) << value.dump();
    return result ? std::string() : result.error().message;
}

TEST(SettingsArg, ReadsLikeTheTextReader) {
    auto empty = deserialize_app_settings_arg(json::object());
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(*empty, AppSettings{});

    const json lenient = {{"windowMode", "Floating"}, {"logLevel", "verbose"}, {"theme", "dark"}};
    auto read = deserialize_app_settings_arg(lenient);
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(read->window_mode, WindowMode::Popup);
    EXPECT_EQ(read->log_level, LogLevel::Info);
    EXPECT_EQ(read->theme, ThemePreference::Dark);

    // What the text writer writes, the value reader reads back unchanged.
    AppSettings s;
    s.providers = {
        {"claude", true, true, false, {{"claude.session", true, MetricSection::OnDemand, true}}}};
    s.provider_names = {{"claude", "Work"}};
    s.last_update_check_at = Timestamp{1700000000, 250000000};
    s.global_shortcut = "Ctrl+Shift+K";
    auto back = deserialize_app_settings_arg(json::parse(serialize_app_settings(s)));
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, s);
}

TEST(SettingsArg, FailuresFollowByteOrderAndCarryNoPosition) {
    const std::vector<std::pair<json, std::string>> rows = {
        // Both bad: "density" sorts before "theme", whatever the order sent.
        {json::parse(R"({"theme":"Dark","density":"Compact"})"),
         "unknown variant `Compact`, expected `default` or `compact`"},
        {json::parse(R"({"theme":1})"), "invalid type: integer `1`, expected string or map"},
        {json::parse(R"({"menuBarStyle":null})"), "invalid type: null, expected string or map"},
        {json::parse(R"({"schemaVersion":7.0})"),
         "invalid type: floating point `7.0`, expected u32"},
        {json::parse(R"({"schemaVersion":-3})"), "invalid value: integer `-3`, expected u32"},
        {json(nullptr), "invalid type: null, expected struct AppSettings"},
        {json::parse(R"({"providerNames":{"claude":true}})"),
         "invalid type: boolean `true`, expected a string"},
        {json::parse(R"({"providers":[{"id":"a","enabled":true,"expanded":false,"metrics":[]}]})"),
         "missing field `detected`"},
        {json::parse(R"({"providers":[{"id":"a","enabled":true,"detected":false,"expanded":false,)"
                     R"("metrics":[{"id":"a.b","enabled":true,"section":5,"pinned":false}]}]})"),
         "invalid type: integer `5`, expected string or map"},
    };
    for (const auto& [value, message] : rows) {
        SCOPED_TRACE(value.dump());
        EXPECT_EQ(arg_error(value), message);
    }
}

TEST(SettingsArg, CommandRejectionTexts) {
    auto missing = read_settings_command_arg(json::object(), "save_app_settings");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(),
              "invalid args `settings` for command `save_app_settings`: command "
              "save_app_settings missing required key settings");

    auto bad = read_settings_command_arg(json::parse(R"({"settings":{"density":"tight"}})"),
                                         "save_app_settings");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(),
              "invalid args `settings` for command `save_app_settings`: unknown variant "
              "`tight`, expected `default` or `compact`");

    auto good = read_settings_command_arg(
        json::parse(R"({"settings":{"showTotalSpend":false},"expectedSettingsRevision":3})"),
        "save_app_settings");
    ASSERT_TRUE(good.has_value());
    EXPECT_FALSE(good->show_total_spend);
}

}  // namespace
}  // namespace tallyfern
