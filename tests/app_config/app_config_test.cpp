#include "app_config/app_config.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace tallyfern::app_config {
namespace {

AppConfig config() {
    auto created = app_config_create();
    EXPECT_TRUE(created.has_value()) << created.error();
    return *created;
}

TEST(AppConfig, DescribesTheProgramAndItsHiddenFixedWidthWindow) {
    const auto c = config();
    EXPECT_EQ(c.product_name, "Gaugeway");
    EXPECT_EQ(c.version, TALLYFERN_PROJECT_VERSION);
    EXPECT_TRUE(c.identifier.ends_with(".gaugeway"));
    ASSERT_EQ(c.windows.size(), 1u);
    const auto* main = c.window("main");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(c.window("Main"), nullptr);
    EXPECT_EQ(main->title, "Gaugeway");
    EXPECT_EQ(main->start_path, "index.html");
    EXPECT_EQ(std::tie(main->width, main->height, main->min_width, main->min_height),
              std::tuple(320u, 800u, 320u, 240u));
    EXPECT_EQ(main->max_width, 320u);
    EXPECT_FALSE(main->max_height.has_value());
    EXPECT_FALSE(main->visible);
    EXPECT_FALSE(main->decorations);
    EXPECT_FALSE(main->resizable);
    EXPECT_TRUE(main->always_on_top);
    EXPECT_TRUE(main->skip_taskbar);
    EXPECT_TRUE(main->centered);
}

TEST(AppConfig, PolicyLimitsScriptsToThePageOriginAndTheScriptDigest) {
    const auto c = config();
    EXPECT_EQ(c.security.policy,
              "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self'");
    ASSERT_EQ(c.security.script_hashes.size(), 1u);
    const auto& digest = c.security.script_hashes.front();
    EXPECT_EQ(digest.size(), 53u);
    EXPECT_TRUE(digest.starts_with("'sha256-") && digest.ends_with("='"));
    EXPECT_EQ(c.policy_with_scripts(), "default-src 'self'; script-src 'self' " + digest +
                                           "; style-src 'self' 'unsafe-inline'; img-src 'self'");
    ASSERT_EQ(c.security.page_script_hashes.size(), 1u);
    EXPECT_EQ(c.security.page_script_hashes.front().first, "/index.html");
    EXPECT_TRUE(c.security.page_script_hashes.front().second.empty());
    EXPECT_FALSE(c.security.asset_protocol);
}

// A build given a feed holds its one manifest address; one without lists none.
TEST(AppConfig, UpdaterSettingsHoldAtMostOneManifestAddressAndTheKey) {
    const auto updater = config().plugins.at("updater");
    ASSERT_LE(updater.at("endpoints").size(), 1u);
    for (const auto& value : updater.at("endpoints")) {
        const auto endpoint = value.get<std::string>();
        EXPECT_TRUE(endpoint.starts_with("https://"));
        EXPECT_TRUE(endpoint.ends_with("/releases/latest/download/latest.json"));
    }
    EXPECT_TRUE(updater.at("pubkey").is_string());
}

TEST(AppConfig, GrantsOnlyThePageOwnWindowOperationsOnMain) {
    const auto c = config();
    struct Case {
        std::string_view label;
        std::string_view op;
        bool own_page;
        bool allowed;
    };
    const Case cases[] = {
        {"main", operation::kCurrentMonitor, true, true},
        {"main", operation::kScaleFactor, true, true},
        {"main", operation::kInnerSize, true, true},
        {"main", operation::kStartDragging, true, true},
        {"main", operation::kStartResizeDragging, true, true},
        {"main", operation::kListen, true, true},
        {"main", operation::kUnlisten, true, true},
        // Another window, a remote page, or an operation beyond the grants.
        {"popup", operation::kStartResizeDragging, true, false},
        {"main ", operation::kStartDragging, true, false},
        {"main", operation::kStartDragging, false, false},
        {"main", "window:set_size", true, false},
        {"main", "window:show", true, false},
        {"main", "window:close", true, false},
        {"main", "notification:notify", true, false},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(c.permitted(k.label, k.op, k.own_page), k.allowed)
            << k.label << " " << k.op << " own=" << k.own_page;
    }
}

}  // namespace
}  // namespace tallyfern::app_config
