#include "settings/settings_service.hpp"

#include <mutex>
#include <utility>
#include <variant>

#include "settings/account_slots.hpp"
#include "storage/settings_queries.hpp"

namespace tallyfern::settings {
namespace {

std::unexpected<std::string> fail(std::string_view message) {
    return std::unexpected(std::string(message));
}

ProviderLayout* find_layout(AppSettings& settings, std::string_view id) {
    for (ProviderLayout& layout : settings.providers) {
        if (layout.id == id) {
            return &layout;
        }
    }
    return nullptr;
}

}  // namespace

AppSettings settings_fallback_record() {
    return AppSettings{};
}

storage::StorageResult<IdSet> settings_account_provider_id_set(storage::Storage& storage) {
    auto ids = storage::storage_list_account_provider_ids(storage);
    if (!ids) {
        return std::unexpected(std::move(ids.error()));
    }
    return IdSet(std::make_move_iterator(ids->begin()), std::make_move_iterator(ids->end()));
}

SettingsService::SettingsService(storage::StorageHandle storage, providers::RegistryHandle registry,
                                 AppSettings settings)
    : storage_(std::move(storage)),
      registry_(std::move(registry)),
      settings_(std::move(settings)) {}

// --- readers ----------------------------------------------------------------------------------

AppSettings SettingsService::current() const {
    std::shared_lock lock(settings_mutex_);
    if (poisoned_) {
        return settings_fallback_record();
    }
    return settings_;
}

SettingsSnapshot SettingsService::state_snapshot() const {
    std::shared_lock lock(settings_mutex_);
    SettingsSnapshot snapshot;
    if (!poisoned_) {
        snapshot.settings = settings_;
    }
    snapshot.settings_revision = settings_revision_.load();
    snapshot.account_revision = account_revision_.load();
    return snapshot;
}

std::vector<std::string> SettingsService::enabled_provider_ids() const {
    return providers::collect_enabled_registered_ids(current().providers, *registry_);
}

std::map<std::string, std::string> SettingsService::account_identities() const {
    std::shared_lock lock(identities_mutex_);
    return identities_;
}

// --- writers ----------------------------------------------------------------------------------

// Runs `body` under the settings write lock. A body that ends by an exception leaves the lock
// poisoned: every later write fails and the readers see the fallback record.
template <class T, class Body>
SettingsResult<T> SettingsService::write_locked(Body&& body) {
    std::unique_lock lock(settings_mutex_);
    if (poisoned_) {
        return fail(kSettingsUnavailableMessage);
    }
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        poisoned_ = true;
        return fail(kSettingsUnavailableMessage);
    }
}

void SettingsService::commit(AppSettings settings, const IdSet& enabled_before,
                             const IdSet& detected_before, bool move_detection) {
    const bool enabled_changed =
        settings_enabled_provider_id_set(settings.providers) != enabled_before;
    const bool detected_changed =
        move_detection && settings_detected_provider_id_set(settings.providers) != detected_before;
    settings_ = std::move(settings);
    if (enabled_changed) {
        enabled_revision_.fetch_add(1);
    }
    if (detected_changed) {
        detection_revision_.fetch_add(1);
    }
    settings_revision_.fetch_add(1);
}

std::expected<std::vector<storage::AccountRecord>, std::string_view>
SettingsService::mirrored_account_records(const AppSettings& saved) {
    std::map<std::string, std::string> identities;
    {
        std::shared_lock lock(identities_mutex_);
        if (identities_poisoned_) {
            return std::unexpected(kAccountNamesNotSavedMessage);
        }
        identities = identities_;
    }
    std::vector<storage::AccountRecord> records;
    for (const auto& [provider_id, identity_key] : identities) {
        const std::string family(provider_family(provider_id));
        const auto family_records = storage::storage_list_family_account_records(*storage_, family);
        if (!family_records) {
            return std::unexpected(kAccountNamesNotSavedMessage);
        }
        AccountSlot slot =
            settings_assign_account_provider_id(*family_records, family, identity_key);
        const auto name = saved.provider_names.find(provider_id);
        account_payload_set_custom_name(slot.payload,
                                        name == saved.provider_names.end()
                                            ? std::nullopt
                                            : std::optional<std::string_view>(name->second));
        records.push_back(storage::AccountRecord{family, identity_key, std::move(slot.provider_id),
                                                 write_account_payload(slot.payload)});
    }
    return records;
}

std::expected<std::vector<storage::AccountRecord>, std::string_view>
SettingsService::cleared_account_records() {
    auto stored = storage::storage_list_all_account_records(*storage_);
    if (!stored) {
        return std::unexpected(kAccountNamesNotSavedMessage);
    }
    auto cleared = strip_account_record_custom_names(std::move(*stored));
    if (!cleared) {
        return std::unexpected(kAccountNamesNotSavedMessage);
    }
    return std::move(*cleared);
}

SettingsResult<AppSettings> SettingsService::save_checked(AppSettings settings,
                                                          std::uint64_t expected_settings_revision,
                                                          std::uint64_t expected_account_revision,
                                                          bool clear_account_names) {
    return write_locked<AppSettings>([&]() -> SettingsResult<AppSettings> {
        if (expected_settings_revision != settings_revision_.load()) {
            return fail(kSettingsChangedMessage);
        }
        const IdSet enabled_before = settings_enabled_provider_id_set(settings_.providers);
        const IdSet detected_before = settings_detected_provider_id_set(settings_.providers);

        const auto account_ids = settings_account_provider_id_set(*storage_);
        if (!account_ids) {
            return fail(kAccountSettingsNotLoadedMessage);
        }
        // The detected flags always come from the live record.
        settings_normalize(*registry_, settings, detected_before, *account_ids);

        if (expected_account_revision != account_revision_.load()) {
            // The sender did not see the latest account change: the names of the accounts
            // shown in this process stay as they are live.
            std::shared_lock lock(identities_mutex_);
            if (identities_poisoned_) {
                return fail(kAccountNamesUnavailableMessage);
            }
            for (const auto& [provider_id, identity_key] : identities_) {
                const auto live = settings_.provider_names.find(provider_id);
                if (live != settings_.provider_names.end()) {
                    settings.provider_names[provider_id] = live->second;
                } else {
                    settings.provider_names.erase(provider_id);
                }
            }
        }

        const auto records =
            clear_account_names ? cleared_account_records() : mirrored_account_records(settings);
        if (!records) {
            return fail(records.error());
        }
        if (!storage::storage_save_settings_and_account_records(*storage_, settings, *records)) {
            return fail(kSettingsNotSavedMessage);
        }
        AppSettings saved = settings;
        commit(std::move(settings), enabled_before, detected_before, false);
        return saved;
    });
}

AppSettings SettingsService::defaults_for_reset() const {
    return settings_default_from_registry(*registry_,
                                          settings_detected_provider_id_set(current().providers));
}

AppSettings SettingsService::customization_reset_record() const {
    AppSettings record = current();
    record.providers = settings_default_from_registry(
                           *registry_, settings_detected_provider_id_set(record.providers))
                           .providers;
    return record;
}

SettingsResult<AppSettings> SettingsService::reset_provider_customization(
    std::string_view provider_id, std::uint64_t expected_settings_revision,
    std::uint64_t expected_account_revision) {
    AppSettings record = current();
    const ProviderDescriptor* descriptor = registry_->descriptor_of(provider_id);
    if (descriptor == nullptr) {
        return fail(kUnknownProviderMessage);
    }
    ProviderLayout* layout = find_layout(record, provider_id);
    if (layout == nullptr) {
        return fail(kProviderSettingsUnavailableMessage);
    }
    layout->expanded = false;
    layout->metrics = default_metric_layouts(*descriptor);
    return save_checked(std::move(record), expected_settings_revision, expected_account_revision,
                        false);
}

SettingsResult<DetectionApplied> SettingsService::apply_detection(
    const DetectionContext& context, const DetectionOutcomes& outcomes) {
    return write_locked<DetectionApplied>([&]() -> SettingsResult<DetectionApplied> {
        const IdSet enabled_before = settings_enabled_provider_id_set(settings_.providers);
        const IdSet detected_before = settings_detected_provider_id_set(settings_.providers);
        AppSettings working = settings_;

        // An API-key change or another detection since the probes started overtakes them.
        const bool detection_current =
            detection_revision_.load() == context.detection_revision_seen;
        IdSet detected = detected_before;
        if (detection_current) {
            for (const auto& [id, outcome] : outcomes) {
                if (outcome == DetectionOutcome::Detected) {
                    detected.insert(id);
                } else if (outcome == DetectionOutcome::NotDetected) {
                    detected.erase(id);
                }
            }
        }

        const auto account_ids = settings_account_provider_id_set(*storage_);
        if (!account_ids) {
            return fail(kAccountSettingsNotLoadedMessage);
        }
        settings_normalize(*registry_, working, detected, *account_ids);

        if (detection_current && !working.providers.empty()) {
            if (context.decide_enablement) {
                const bool enabled_current =
                    enabled_revision_.load() == context.enabled_provider_revision_seen;
                if (enabled_current && !outcomes.empty()) {
                    const bool any_detected = !detected.empty();
                    for (ProviderLayout& layout : working.providers) {
                        const auto outcome = outcomes.find(layout.id);
                        if (outcome == outcomes.end()) {
                            continue;
                        }
                        if (outcome->second == DetectionOutcome::Detected) {
                            layout.enabled = true;
                        } else if (outcome->second == DetectionOutcome::NotDetected) {
                            const ProviderDescriptor* descriptor =
                                registry_->descriptor_of(layout.id);
                            layout.enabled = !any_detected && descriptor != nullptr &&
                                             descriptor->fallback_enabled;
                        }
                    }
                }
            } else if (!context.new_provider_ids.empty()) {
                for (ProviderLayout& layout : working.providers) {
                    const auto outcome = outcomes.find(layout.id);
                    if (context.new_provider_ids.contains(layout.id) && outcome != outcomes.end() &&
                        outcome->second == DetectionOutcome::Detected) {
                        layout.enabled = true;
                    }
                }
            }
        }

        if (working == settings_) {
            return DetectionApplied{std::move(working), {}};
        }
        if (!storage::storage_save_settings_and_account_records(*storage_, working, {})) {
            return fail(kSettingsNotSavedMessage);
        }
        DetectionApplied applied;
        for (const ProviderLayout& layout : working.providers) {
            if (layout.enabled && !enabled_before.contains(layout.id)) {
                applied.newly_enabled.push_back(layout.id);
            }
        }
        applied.settings = working;
        commit(std::move(working), enabled_before, detected_before, true);
        return applied;
    });
}

SettingsResult<AppSettings> SettingsService::set_provider_detected(std::string_view provider_id,
                                                                   bool detected, bool enable) {
    return write_locked<AppSettings>([&]() -> SettingsResult<AppSettings> {
        const IdSet enabled_before = settings_enabled_provider_id_set(settings_.providers);
        AppSettings working = settings_;
        ProviderLayout* layout = find_layout(working, provider_id);
        if (layout == nullptr) {
            return fail(kProviderSettingsUnavailableMessage);
        }
        layout->detected = detected;
        if (enable) {
            layout->enabled = true;
        }
        if (!storage::storage_save_settings_and_account_records(*storage_, working, {})) {
            return fail(kSettingsNotSavedMessage);
        }
        AppSettings saved = working;
        commit(std::move(working), enabled_before, {}, false);
        return saved;
    });
}

storage::StorageResult<bool> SettingsService::record_identity(std::string_view family,
                                                              std::string_view provider_id,
                                                              std::string_view identity_key) {
    using Result = storage::StorageResult<bool>;
    std::unique_lock settings_lock(settings_mutex_);
    if (poisoned_) {
        return Result(std::unexpect, storage::StorageError::poisoned());
    }
    std::unique_lock identities_lock(identities_mutex_);
    if (identities_poisoned_) {
        return Result(std::unexpect, storage::StorageError::poisoned());
    }
    try {
        const std::string id(provider_id);
        const auto shown = identities_.find(id);
        const bool first_in_process = shown == identities_.end();
        if (!first_in_process && shown->second == identity_key) {
            return false;
        }
        auto family_records = storage::storage_list_family_account_records(*storage_, family);
        if (!family_records) {
            return Result(std::unexpect, std::move(family_records.error()));
        }
        AccountSlot slot =
            settings_assign_account_provider_id(*family_records, family, identity_key);

        std::optional<std::string> name;
        if (const auto live = settings_.provider_names.find(id);
            live != settings_.provider_names.end()) {
            name = live->second;
        }
        std::vector<storage::AccountRecord> writes;
        if (first_in_process) {
            // The name this id showed so far stays with the account it belonged to.
            for (const storage::FamilyAccountRecord& record : *family_records) {
                if (record.provider_id != provider_id) {
                    continue;
                }
                if (record.identity_key != identity_key) {
                    AccountPayload payload = parse_account_payload(record.payload);
                    if (!account_payload_custom_name(payload) && name) {
                        account_payload_set_custom_name(payload, *name);
                        writes.push_back(storage::AccountRecord{
                            std::string(family), record.identity_key, record.provider_id,
                            write_account_payload(payload)});
                    }
                }
                break;
            }
        }
        if (!account_payload_custom_name(slot.payload) && slot.provider_id == provider_id &&
            first_in_process) {
            account_payload_set_custom_name(
                slot.payload, name ? std::optional<std::string_view>(*name) : std::nullopt);
        }

        AppSettings updated = settings_;
        if (auto custom = account_payload_custom_name(slot.payload)) {
            updated.provider_names[id] = std::move(*custom);
        } else {
            updated.provider_names.erase(id);
        }
        writes.push_back(storage::AccountRecord{std::string(family), std::string(identity_key),
                                                slot.provider_id,
                                                write_account_payload(slot.payload)});
        if (auto saved =
                storage::storage_save_settings_and_account_records(*storage_, updated, writes);
            !saved) {
            return Result(std::unexpect, std::move(saved.error()));
        }

        settings_ = std::move(updated);
        identities_[id] = std::string(identity_key);
        settings_revision_.fetch_add(1);
        account_revision_.fetch_add(1);
        return true;
    } catch (...) {
        poisoned_ = true;
        identities_poisoned_ = true;
        return Result(std::unexpect, storage::StorageError::poisoned());
    }
}

std::expected<void, std::string> SettingsService::record_account_identity(
    std::string_view family, std::string_view provider_id, std::string_view identity) {
    const auto recorded = record_identity(family, provider_id, identity);
    if (!recorded) {
        return std::unexpected(std::string(recorded.error().display_text()));
    }
    return {};
}

// --- load -------------------------------------------------------------------------------------

DetectionContext SettingsLoad::detection_context() const {
    return DetectionContext{provider_ids, new_provider_ids, enabled_provider_revision_seen,
                            detection_revision_seen, decide_enablement};
}

storage::StorageResult<SettingsLoad> settings_load_at_startup(storage::StorageHandle storage,
                                                              providers::RegistryHandle registry) {
    auto stored = storage::storage_load_app_settings(*storage);
    if (!stored) {
        return std::unexpected(std::move(stored.error()));
    }
    SettingsLoad load;
    load.decide_enablement = !stored->has_value();
    AppSettings working = load.decide_enablement ? settings_default_from_registry(*registry, {})
                                                 : std::move(**stored);

    IdSet detected;
    for (const ProviderLayout& layout : working.providers) {
        if (layout.detected && registry->position_of(layout.id)) {
            detected.insert(layout.id);
        }
    }
    const IdSet known(working.known_provider_ids.begin(), working.known_provider_ids.end());
    for (const ProviderDescriptor& descriptor : registry->descriptors()) {
        load.provider_ids.push_back(descriptor.id);
        if (!load.decide_enablement && !known.empty() && !known.contains(descriptor.id)) {
            load.new_provider_ids.insert(descriptor.id);
        }
    }

    auto account_ids = settings_account_provider_id_set(*storage);
    if (!account_ids) {
        return std::unexpected(std::move(account_ids.error()));
    }
    settings_normalize(*registry, working, detected, *account_ids);
    if (auto saved = storage::storage_save_settings_and_account_records(*storage, working, {});
        !saved) {
        return std::unexpected(std::move(saved.error()));
    }

    load.service = std::make_shared<SettingsService>(storage, registry, std::move(working));
    for (const ProviderDescriptor& descriptor : registry->descriptors()) {
        const auto provider = registry->provider(descriptor.id);
        if (!provider || !provider->records_account_at_settings_load()) {
            continue;
        }
        const providers::SnapshotIdentity identity = provider->snapshot_identity();
        if (const auto* account = std::get_if<providers::SnapshotAccount>(&identity)) {
            if (auto recorded = load.service->record_identity(provider_family(descriptor.id),
                                                              descriptor.id, account->key);
                !recorded) {
                return std::unexpected(std::move(recorded.error()));
            }
        }
    }
    return load;
}

}  // namespace tallyfern::settings
