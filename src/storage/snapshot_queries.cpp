#include "storage/snapshot_queries.hpp"

#include "storage/query_support.hpp"

namespace tallyfern::storage {
namespace {

using detail::database_error;
using detail::execute;
using detail::query_one;
using detail::write_transaction;

struct StoredSnapshot {
    std::string payload;
    std::optional<std::string> identity_key;
};

}  // namespace

bool snapshot_identity_accepts(const SnapshotIdentity& identity,
                               const std::optional<std::string>& stored_identity) {
    if (std::holds_alternative<SnapshotNotTracked>(identity)) {
        return !stored_identity.has_value();  // an empty text is a value, and refused
    }
    if (const auto* account = std::get_if<SnapshotAccount>(&identity)) {
        return stored_identity.has_value() && *stored_identity == account->key;
    }
    return std::holds_alternative<SnapshotAnyAccount>(identity);
}

StorageResult<std::optional<ProviderSnapshot>> storage_load_provider_snapshot(
    Storage& storage, std::string_view provider_id, const SnapshotIdentity& identity) {
    using Row = StorageResult<std::optional<StoredSnapshot>>;
    auto row = query_one<StoredSnapshot>(
        storage, "SELECT payload, identity_key FROM provider_snapshots WHERE provider_id = ?1",
        [](sql::Statement& s) -> Row {
            auto payload = s.column_text(0);
            if (!payload) {
                return database_error<std::optional<StoredSnapshot>>(std::move(payload.error()));
            }
            auto identity_key = s.column_optional_text(1);
            if (!identity_key) {
                return database_error<std::optional<StoredSnapshot>>(
                    std::move(identity_key.error()));
            }
            return StoredSnapshot{std::move(*payload), std::move(*identity_key)};
        },
        provider_id);
    if (!row) {
        return std::unexpected(std::move(row.error()));
    }
    if (!*row || !snapshot_identity_accepts(identity, (*row)->identity_key)) {
        return std::optional<ProviderSnapshot>();
    }
    json::Result<ProviderSnapshot> snapshot;
    try {
        snapshot = read_provider_snapshot((*row)->payload);
    } catch (const std::exception& e) {
        return std::unexpected(StorageError::invalid_cache(e.what()));
    }
    if (!snapshot) {
        return std::unexpected(StorageError::invalid_cache(std::move(snapshot.error().message)));
    }
    // Older payloads stored count windows without their unit.
    for (QuotaWindow& window : snapshot->quotas) {
        if (window.format == QuotaFormat::Count && !window.unit) {
            window.unit = "requests";
        }
    }
    return std::optional<ProviderSnapshot>(std::move(*snapshot));
}

StorageResult<void> storage_save_provider_snapshot(Storage& storage,
                                                   const ProviderSnapshot& snapshot,
                                                   const std::optional<std::string>& identity_key) {
    std::string payload;
    std::string refreshed_at;
    try {
        payload = write_provider_snapshot(snapshot);
        refreshed_at = format_rfc3339_zero_offset(snapshot.refreshed_at);
    } catch (const std::exception& e) {
        return std::unexpected(StorageError::invalid_cache(e.what()));
    }
    return write_transaction(storage, [&](sql::Connection& tx) -> sql::Result<void> {
        if (auto ran = execute(tx,
                               "INSERT INTO provider_snapshots(provider_id, payload, "
                               "refreshed_at, identity_key)  VALUES (?1, ?2, ?3, ?4)  ON "
                               "CONFLICT(provider_id) DO UPDATE SET  payload = "
                               "excluded.payload,  refreshed_at = excluded.refreshed_at,  "
                               "identity_key = excluded.identity_key",
                               snapshot.provider_id, payload, refreshed_at, identity_key);
            !ran) {
            return ran;
        }
        if (auto ran =
                execute(tx, "DELETE FROM daily_usage WHERE provider_id = ?1", snapshot.provider_id);
            !ran) {
            return ran;
        }
        for (const DailyUsage& day : snapshot.usage.daily) {
            if (auto ran =
                    execute(tx,
                            "INSERT INTO daily_usage(  provider_id, date, tokens, "
                            "estimated_cost_usd, estimate_complete  ) VALUES (?1, ?2, "
                            "?3, ?4, ?5)",
                            snapshot.provider_id, day.date, static_cast<std::int64_t>(day.tokens),
                            day.estimated_cost_usd, std::int64_t{day.estimate_complete ? 1 : 0});
                !ran) {
                return ran;
            }
        }
        return {};
    });
}

}  // namespace tallyfern::storage
