#include "model/state_payloads.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tallyfern {
namespace {

TEST(StatePayloads, UsageStateWritesProvidersInByteOrder) {
    EXPECT_EQ(serialize_usage_state(UsageState{}), R"({"providers":{},"lastFullRefreshAt":null})");

    UsageState state;
    state.providers["codex"] = ProviderState{};
    state.providers["claude@0a1b2c3d"] = ProviderState{};
    ProviderState failed;
    failed.error = "Could not connect to Claude. Check your internet connection.";
    failed.error_kind = ProviderErrorKind::Network;
    failed.last_attempt_at = Timestamp{1700000000, 0};
    state.providers["claude"] = failed;
    state.last_full_refresh_at = Timestamp{1700000060, 1000};

    const std::string empty =
        R"({"snapshot":null,"source":"none","refreshing":false,"stale":false,"error":null,)"
        R"("errorKind":null,"lastAttemptAt":null})";
    EXPECT_EQ(serialize_usage_state(state),
              R"({"providers":{"claude":{"snapshot":null,"source":"none","refreshing":false,)"
              R"("stale":false,"error":"Could not connect to Claude. Check your internet )"
              R"(connection.","errorKind":"network","lastAttemptAt":"2023-11-14T22:13:20Z"},)"
              R"("claude@0a1b2c3d":)" +
                  empty + R"(,"codex":)" + empty +
                  R"(},"lastFullRefreshAt":"2023-11-14T22:14:20.000001Z"})");
}

TEST(StatePayloads, ProviderStateWithCachedSnapshot) {
    ProviderSnapshot snapshot;
    snapshot.provider_id = "zai";
    snapshot.refreshed_at = Timestamp{1700000000, 0};
    ProviderState state;
    state.snapshot = snapshot;
    state.source = SnapshotSource::Cache;
    state.stale = true;
    const std::string text = serialize_provider_state(state);
    EXPECT_TRUE(text.starts_with(R"({"snapshot":{"providerId":"zai","plan":null,"quotas":[],)"))
        << text;
    EXPECT_TRUE(text.ends_with(R"("refreshedAt":"2023-11-14T22:13:20Z"},"source":"cache",)"
                               R"("refreshing":false,"stale":true,"error":null,"errorKind":null,)"
                               R"("lastAttemptAt":null})"))
        << text;
}

TEST(StatePayloads, SettingsStateAndApiKeyRecords) {
    SettingsState state;
    state.settings_revision = 18446744073709551615ull;
    state.account_revision = 2;
    state.renamable_provider_ids = {"claude", "codex"};
    state.integration_error = "Launch at login status could not be read.";
    state.tray_available = true;
    const std::string text = serialize_settings_state(state);
    EXPECT_TRUE(text.starts_with(R"({"settings":{"schemaVersion":7,)"));
    EXPECT_TRUE(text.ends_with(
        R"("detectionNoticeDismissed":false},"settingsRevision":18446744073709551615,)"
        R"("accountRevision":2,"renamableProviderIds":["claude","codex"],)"
        R"("notificationPermission":"granted",)"
        R"("integrationError":"Launch at login status could not be read.",)"
        R"("trayAvailable":true,"platformSummary":null})"))
        << text;

    EXPECT_EQ(serialize_api_key_state(ApiKeyState{"kimi", ApiKeyStatus::OverrideActive}),
              R"({"providerId":"kimi","status":"overrideActive"})");
    EXPECT_EQ(serialize_api_key_state(std::optional<ApiKeyState>{}), "null");
    EXPECT_EQ(serialize_api_key_change(ApiKeyChange{"zai", ApiKeyStatus::FromEnvironment, {}}),
              R"({"providerId":"zai","status":"fromEnvironment"})");
    EXPECT_EQ(serialize_api_key_change(
                  ApiKeyChange{"zai", ApiKeyStatus::NotSet, api_key_change_warning(false)}),
              R"({"providerId":"zai","status":"notSet","warning":"The API key was removed, but )"
              R"(Tallyfern could not finish updating provider status. Restart Tallyfern or try )"
              R"(again."})");
    EXPECT_EQ(api_key_change_warning(true).substr(0, 31), "The API key was saved securely,");
}

TEST(StatePayloads, BootstrapNestsTheThreeStates) {
    BootstrapState state;
    state.catalog.api_key_provider_ids = {"openrouter"};
    const std::string text = serialize_bootstrap_state(state);
    EXPECT_TRUE(text.starts_with(
        R"({"usage":{"providers":{},"lastFullRefreshAt":null},"settings":{"settings":{)"));
    EXPECT_TRUE(text.ends_with(
        R"("platformSummary":null},"catalog":{"providers":[],"apiKeyProviderIds":["openrouter"]}})"));
}

}  // namespace
}  // namespace tallyfern
