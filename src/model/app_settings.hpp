#pragma once

// The settings record: every choice the user makes, stored as JSON in the settings row.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "model/json_read.hpp"
#include "model/layout.hpp"
#include "model/settings_enums.hpp"
#include "model/timestamp.hpp"

namespace tallyfern {

// Which pace alerts are sent.
struct NotificationPreferences {
    bool almost_out = false;
    bool cutting_it_close = false;
    bool will_run_out = false;

    friend bool operator==(const NotificationPreferences&,
                           const NotificationPreferences&) = default;
};

inline constexpr std::uint32_t kCurrentSettingsSchemaVersion = 7;

// Fields in declaration order, which is the key order of the JSON form. A default-constructed
// record is the default record.
struct AppSettings {
    std::uint32_t schema_version = kCurrentSettingsSchemaVersion;
    std::vector<ProviderLayout> providers;
    std::vector<std::string> known_provider_ids;
    // Custom display names by provider id, kept in ascending byte order of the id.
    std::map<std::string, std::string> provider_names;
    bool show_total_spend = true;
    ThemePreference theme = ThemePreference::System;
    DensityPreference density = DensityPreference::Default;
    bool reduce_animations = false;
    WindowMode window_mode = WindowMode::Popup;
    MenuBarStyle menu_bar_style = MenuBarStyle::Text;
    UsageDisplay usage_display = UsageDisplay::Left;
    ResetDisplay reset_display = ResetDisplay::Countdown;
    TimeFormat time_format = TimeFormat::System;
    bool always_show_pacing = false;
    bool launch_at_login = false;
    bool auto_check_updates = true;
    std::optional<std::string> dismissed_update_version;
    std::optional<Timestamp> last_update_check_at;
    std::optional<std::string> global_shortcut;
    LogLevel log_level = LogLevel::Info;
    NotificationPreferences notifications;
    TotalSpendMetric total_spend_metric = TotalSpendMetric::Cost;
    UsagePeriodSelection total_spend_period = UsagePeriodSelection::Today;
    bool detection_notice_dismissed = false;

    friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

// The record as compact JSON text, all 24 keys in declaration order.
std::string serialize_app_settings(const AppSettings& settings);
// Reads the record from JSON text; missing keys take the default record's values. Failures
// carry the reader's position suffix; nothing partial is returned.
[[nodiscard]] json::Result<AppSettings> deserialize_app_settings(std::string_view text);

// `notifications` on its own.
std::string serialize_notification_preferences(const NotificationPreferences& preferences);
[[nodiscard]] json::Result<NotificationPreferences> deserialize_notification_settings(
    std::string_view text);

// The field number 0 to 23 of a JSON key of the record, or nothing for a key to be skipped.
std::optional<std::size_t> deserialize_app_settings_field(std::string_view key);

}  // namespace tallyfern

namespace tallyfern::json {

template <>
struct RecordTraits<NotificationPreferences> {
    static constexpr std::string_view name = "NotificationPreferences";
    static constexpr auto fields = std::tuple{
        defaulted("almostOut", &NotificationPreferences::almost_out),
        defaulted("cuttingItClose", &NotificationPreferences::cutting_it_close),
        defaulted("willRunOut", &NotificationPreferences::will_run_out),
    };
};

// Every key may be missing and then keeps the default record's value.
template <>
struct RecordTraits<AppSettings> {
    static constexpr std::string_view name = "AppSettings";
    static constexpr auto fields = std::tuple{
        defaulted("schemaVersion", &AppSettings::schema_version),
        defaulted("providers", &AppSettings::providers),
        defaulted("knownProviderIds", &AppSettings::known_provider_ids),
        defaulted("providerNames", &AppSettings::provider_names),
        defaulted("showTotalSpend", &AppSettings::show_total_spend),
        defaulted("theme", &AppSettings::theme),
        defaulted("density", &AppSettings::density),
        defaulted("reduceAnimations", &AppSettings::reduce_animations),
        defaulted("windowMode", &AppSettings::window_mode),
        defaulted("menuBarStyle", &AppSettings::menu_bar_style),
        defaulted("usageDisplay", &AppSettings::usage_display),
        defaulted("resetDisplay", &AppSettings::reset_display),
        defaulted("timeFormat", &AppSettings::time_format),
        defaulted("alwaysShowPacing", &AppSettings::always_show_pacing),
        defaulted("launchAtLogin", &AppSettings::launch_at_login),
        defaulted("autoCheckUpdates", &AppSettings::auto_check_updates),
        defaulted("dismissedUpdateVersion", &AppSettings::dismissed_update_version),
        defaulted("lastUpdateCheckAt", &AppSettings::last_update_check_at),
        defaulted("globalShortcut", &AppSettings::global_shortcut),
        defaulted("logLevel", &AppSettings::log_level),
        defaulted("notifications", &AppSettings::notifications),
        defaulted("totalSpendMetric", &AppSettings::total_spend_metric),
        defaulted("totalSpendPeriod", &AppSettings::total_spend_period),
        defaulted("detectionNoticeDismissed", &AppSettings::detection_notice_dismissed),
    };
};

}  // namespace tallyfern::json
