#pragma once

// The one live copy of the settings record, its revision counters, the account identity each
// account-capable provider id shows, and the two locks that serialise the writers.
//
// Every change writes the database first, then replaces the live record, then moves the
// revisions, all under the settings write lock; a failed change leaves all three as they were.
// Lock order: the credential lock (API-key changes only), the update lock (every
// read-modify-save sequence of a command or task), the settings write lock, the account
// identities lock. Tasks wait for the two async locks with async_acquire
// (settings/async_lock_await.hpp):
//
//     auto credentials = co_await async::async_acquire(service.credential_lock());
//     service.advance_detection_revision();
//     ...
//     auto updates = co_await async::async_acquire(service.update_lock());

#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "async/lock.hpp"
#include "model/app_settings.hpp"
#include "providers/account_recorder.hpp"
#include "providers/registry.hpp"
#include "settings/settings_normalize.hpp"
#include "storage/account_queries.hpp"
#include "storage/database.hpp"

namespace tallyfern::settings {

// Failure sentences of the settings changes.
inline constexpr std::string_view kSettingsUnavailableMessage =
    "Tallyfern settings are temporarily unavailable.";
inline constexpr std::string_view kSettingsChangedMessage =
    "Settings changed before they could be saved. Please try again.";
inline constexpr std::string_view kAccountSettingsNotLoadedMessage =
    "Tallyfern account settings could not be loaded.";
inline constexpr std::string_view kAccountNamesUnavailableMessage =
    "Tallyfern account names are temporarily unavailable.";
inline constexpr std::string_view kAccountNamesNotSavedMessage =
    "Tallyfern account names could not be saved.";
inline constexpr std::string_view kSettingsNotSavedMessage =
    "Tallyfern settings could not be saved.";
inline constexpr std::string_view kUnknownProviderMessage = "Unknown provider.";
inline constexpr std::string_view kProviderSettingsUnavailableMessage =
    "Provider settings are unavailable.";

template <class T>
using SettingsResult = std::expected<T, std::string>;

// The result of one provider's credential probe.
enum class DetectionOutcome : std::uint8_t {
    Detected,
    NotDetected,
    Unknown,  // the probe ran out of time or its worker failed
};
using DetectionOutcomes = std::map<std::string, DetectionOutcome, std::less<>>;

// What a credential detection started from; built by the load or after a reset.
struct DetectionContext {
    // The providers to probe, in registry order.
    std::vector<std::string> provider_ids;
    // Providers added since the stored settings were written (load only).
    IdSet new_provider_ids;
    std::uint64_t enabled_provider_revision_seen = 0;
    std::uint64_t detection_revision_seen = 0;
    // The detection decides `enabled` for every probed provider (fresh installation, reset).
    bool decide_enablement = false;
};

struct DetectionApplied {
    AppSettings settings;
    // The ids the detection switched on, in layout order.
    std::vector<std::string> newly_enabled;
};

// The settings with the two revisions the web UI sees, read together.
struct SettingsSnapshot {
    AppSettings settings;
    std::uint64_t settings_revision = 0;
    std::uint64_t account_revision = 0;
};

// What the readers get while the settings lock is poisoned: the default record without any
// provider layout or known id.
AppSettings settings_fallback_record();

class SettingsService final : public providers::AccountRecorder {
  public:
    // The live record is taken as it is; settings_load_at_startup is the way to build one.
    SettingsService(storage::StorageHandle storage, providers::RegistryHandle registry,
                    AppSettings settings);
    SettingsService(const SettingsService&) = delete;
    SettingsService& operator=(const SettingsService&) = delete;

    const storage::StorageHandle& storage() const { return storage_; }
    const providers::ProviderRegistry& registry() const { return *registry_; }
    const providers::RegistryHandle& registry_handle() const { return registry_; }

    // --- readers (a copy each; the fallback record while poisoned) ---
    AppSettings current() const;
    SettingsSnapshot state_snapshot() const;
    // The enabled layouts whose provider is registered, in layout order.
    std::vector<std::string> enabled_provider_ids() const;
    // The provider id -> identity key map of the accounts recorded in this process.
    std::map<std::string, std::string> account_identities() const;

    std::uint64_t settings_revision() const { return settings_revision_.load(); }
    std::uint64_t account_revision() const { return account_revision_.load(); }
    std::uint64_t enabled_provider_revision() const { return enabled_revision_.load(); }
    std::uint64_t detection_revision() const { return detection_revision_.load(); }
    // Called by the API-key save and removal right after they take the credential lock, so
    // that a detection that started earlier is ignored.
    void advance_detection_revision() { detection_revision_.fetch_add(1); }

    async::AsyncLock& update_lock() { return update_lock_; }
    async::AsyncLock& credential_lock() { return credential_lock_; }

    // --- writers ---
    // Saves a record the web UI sent. A stale settings revision is refused; a stale account
    // revision keeps the live names of the accounts shown in this process. With
    // clear_account_names (reset of all settings) every account record loses its name,
    // otherwise the records of the shown accounts take the record's names.
    [[nodiscard]] SettingsResult<AppSettings> save_checked(AppSettings settings,
                                                           std::uint64_t expected_settings_revision,
                                                           std::uint64_t expected_account_revision,
                                                           bool clear_account_names);
    // The record the reset of all settings saves: the registry defaults, detected as now.
    AppSettings defaults_for_reset() const;
    // The record the reset of the customisation saves: the live one with only its layouts
    // replaced by the registry defaults, detected as now.
    AppSettings customization_reset_record() const;
    // Puts one provider's card back to its default metrics, collapsed.
    [[nodiscard]] SettingsResult<AppSettings> reset_provider_customization(
        std::string_view provider_id, std::uint64_t expected_settings_revision,
        std::uint64_t expected_account_revision);
    // Applies the probes' outcomes; ignored when the detection revision moved since the
    // context was taken, and enabling nothing when the enabled-provider revision moved.
    [[nodiscard]] SettingsResult<DetectionApplied> apply_detection(
        const DetectionContext& context, const DetectionOutcomes& outcomes);
    // Sets a provider's detected flag and, with `enable`, switches it on (never off).
    [[nodiscard]] SettingsResult<AppSettings> set_provider_detected(std::string_view provider_id,
                                                                    bool detected, bool enable);
    // Records that `provider_id` now shows the account `identity_key`, moving the custom name
    // with the account. True when something was recorded.
    [[nodiscard]] storage::StorageResult<bool> record_identity(std::string_view family,
                                                               std::string_view provider_id,
                                                               std::string_view identity_key);

    // providers::AccountRecorder: record_identity with the failure as its display text.
    [[nodiscard]] std::expected<void, std::string> record_account_identity(
        std::string_view family, std::string_view provider_id, std::string_view identity) override;

  private:
    template <class T, class Body>
    [[nodiscard]] SettingsResult<T> write_locked(Body&& body);

    [[nodiscard]] std::expected<std::vector<storage::AccountRecord>, std::string_view>
    mirrored_account_records(const AppSettings& saved);
    [[nodiscard]] std::expected<std::vector<storage::AccountRecord>, std::string_view>
    cleared_account_records();
    // Replaces the live record and moves the revisions; the write lock is held.
    void commit(AppSettings settings, const IdSet& enabled_before, const IdSet& detected_before,
                bool move_detection);

    storage::StorageHandle storage_;
    providers::RegistryHandle registry_;

    mutable std::shared_mutex settings_mutex_;
    AppSettings settings_;
    bool poisoned_ = false;

    mutable std::shared_mutex identities_mutex_;
    std::map<std::string, std::string> identities_;
    bool identities_poisoned_ = false;

    async::AsyncLock update_lock_;
    async::AsyncLock credential_lock_;

    std::atomic<std::uint64_t> enabled_revision_{0};
    std::atomic<std::uint64_t> detection_revision_{0};
    std::atomic<std::uint64_t> settings_revision_{0};
    std::atomic<std::uint64_t> account_revision_{0};
};

using SettingsServiceHandle = std::shared_ptr<SettingsService>;

// The result of loading the settings at start-up.
struct SettingsLoad {
    SettingsServiceHandle service;
    // Every registered provider, in registry order.
    std::vector<std::string> provider_ids;
    // Registered providers the stored knownProviderIds did not list.
    IdSet new_provider_ids;
    std::uint64_t enabled_provider_revision_seen = 0;
    std::uint64_t detection_revision_seen = 0;
    // No settings were stored: the first detection decides which providers are enabled.
    bool decide_enablement = false;

    DetectionContext detection_context() const;
};

// Reads the stored settings (or builds the registry defaults), normalises them, writes them
// back and builds the service; records the Codex account when the provider shows one.
[[nodiscard]] storage::StorageResult<SettingsLoad> settings_load_at_startup(
    storage::StorageHandle storage, providers::RegistryHandle registry);

// The provider ids that have an account record.
[[nodiscard]] storage::StorageResult<IdSet> settings_account_provider_id_set(
    storage::Storage& storage);

}  // namespace tallyfern::settings
