#pragma once

// The state records sent whole to the web UI. They are only written, never read.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "model/app_settings.hpp"
#include "model/descriptor.hpp"
#include "model/json_write.hpp"
#include "model/provider_error.hpp"
#include "model/snapshot.hpp"
#include "model/timestamp.hpp"

namespace tallyfern {

// Where a shown snapshot came from.
enum class SnapshotSource : std::uint8_t { None, Cache, Live };

struct ProviderState {
    std::optional<ProviderSnapshot> snapshot;
    SnapshotSource source = SnapshotSource::None;
    bool refreshing = false;
    bool stale = false;
    std::optional<std::string> error;
    std::optional<ProviderErrorKind> error_kind;
    std::optional<Timestamp> last_attempt_at;
};

struct UsageState {
    // By provider id; written in ascending byte order of the id.
    std::map<std::string, ProviderState> providers;
    std::optional<Timestamp> last_full_refresh_at;
};

struct SettingsState {
    AppSettings settings;
    std::uint64_t settings_revision = 0;
    std::uint64_t account_revision = 0;
    std::vector<std::string> renamable_provider_ids;
    std::string notification_permission = "granted";
    std::optional<std::string> integration_error;
    bool tray_available = false;
    std::optional<std::string> platform_summary;
};

// Where a provider's API key comes from.
enum class ApiKeyStatus : std::uint8_t {
    NotSet,
    FromEnvironment,
    FromConfig,
    Saved,
    OverrideActive
};

struct ApiKeyState {
    std::string provider_id;
    ApiKeyStatus status = ApiKeyStatus::NotSet;
};

struct ApiKeyChange {
    std::string provider_id;
    ApiKeyStatus status = ApiKeyStatus::NotSet;
    // Left out of the JSON when absent.
    std::optional<std::string> warning;
};

struct BootstrapState {
    UsageState usage;
    SettingsState settings;
    ProviderCatalog catalog;
};

// The warning of an ApiKeyChange whose key was saved (or removed) while the follow-up update of
// the provider's settings or state did not complete.
std::string api_key_change_warning(bool saved);

// Compact JSON text of each record.
std::string serialize_provider_state(const ProviderState& state);
std::string serialize_usage_state(const UsageState& state);
std::string serialize_settings_state(const SettingsState& state);
std::string serialize_api_key_state(const ApiKeyState& state);
// The answer for a provider that takes no API key is the JSON literal null.
std::string serialize_api_key_state(const std::optional<ApiKeyState>& state);
std::string serialize_api_key_change(const ApiKeyChange& change);
std::string serialize_bootstrap_state(const BootstrapState& state);

}  // namespace tallyfern

namespace tallyfern::json {

template <>
struct EnumSpellings<SnapshotSource> {
    static constexpr std::array<std::string_view, 3> spellings{"none", "cache", "live"};
};
template <>
struct EnumSpellings<ApiKeyStatus> {
    static constexpr std::array<std::string_view, 5> spellings{
        "notSet", "fromEnvironment", "fromConfig", "saved", "overrideActive"};
};

template <>
struct Write<ProviderErrorKind> {
    static void write(Writer& w, ProviderErrorKind kind) {
        w.string(provider_error_kind_json(kind));
    }
};

template <>
struct RecordTraits<ProviderState> {
    static constexpr std::string_view name = "ProviderState";
    static constexpr auto fields = std::tuple{
        required("snapshot", &ProviderState::snapshot),
        required("source", &ProviderState::source),
        required("refreshing", &ProviderState::refreshing),
        required("stale", &ProviderState::stale),
        required("error", &ProviderState::error),
        required("errorKind", &ProviderState::error_kind),
        required("lastAttemptAt", &ProviderState::last_attempt_at),
    };
};
template <>
struct RecordTraits<UsageState> {
    static constexpr std::string_view name = "UsageState";
    static constexpr auto fields = std::tuple{
        required("providers", &UsageState::providers),
        required("lastFullRefreshAt", &UsageState::last_full_refresh_at),
    };
};
template <>
struct RecordTraits<SettingsState> {
    static constexpr std::string_view name = "SettingsState";
    static constexpr auto fields = std::tuple{
        required("settings", &SettingsState::settings),
        required("settingsRevision", &SettingsState::settings_revision),
        required("accountRevision", &SettingsState::account_revision),
        required("renamableProviderIds", &SettingsState::renamable_provider_ids),
        required("notificationPermission", &SettingsState::notification_permission),
        required("integrationError", &SettingsState::integration_error),
        required("trayAvailable", &SettingsState::tray_available),
        required("platformSummary", &SettingsState::platform_summary),
    };
};
template <>
struct RecordTraits<ApiKeyState> {
    static constexpr std::string_view name = "ApiKeyState";
    static constexpr auto fields = std::tuple{
        required("providerId", &ApiKeyState::provider_id),
        required("status", &ApiKeyState::status),
    };
};
template <>
struct RecordTraits<ApiKeyChange> {
    static constexpr std::string_view name = "ApiKeyChange";
    static constexpr auto fields = std::tuple{
        required("providerId", &ApiKeyChange::provider_id),
        required("status", &ApiKeyChange::status),
        defaulted("warning", &ApiKeyChange::warning).omit_if_absent(),
    };
};
template <>
struct RecordTraits<BootstrapState> {
    static constexpr std::string_view name = "BootstrapState";
    static constexpr auto fields = std::tuple{
        required("usage", &BootstrapState::usage),
        required("settings", &BootstrapState::settings),
        required("catalog", &BootstrapState::catalog),
    };
};

}  // namespace tallyfern::json
