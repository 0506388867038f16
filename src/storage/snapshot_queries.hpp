#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "model/snapshot.hpp"
#include "storage/database.hpp"

// Each provider's last snapshot, with the daily rows of its usage history.
namespace tallyfern::storage {

// Which stored snapshot a provider accepts.
struct SnapshotNotTracked {  // only one stored for no particular account (identity NULL)
    friend bool operator==(const SnapshotNotTracked&, const SnapshotNotTracked&) = default;
};
struct SnapshotAccount {  // only one stored for exactly this account
    std::string key;
    friend bool operator==(const SnapshotAccount&, const SnapshotAccount&) = default;
};
struct SnapshotAnyAccount {  // whatever is stored
    friend bool operator==(const SnapshotAnyAccount&, const SnapshotAnyAccount&) = default;
};
struct SnapshotUntrusted {  // none
    friend bool operator==(const SnapshotUntrusted&, const SnapshotUntrusted&) = default;
};
using SnapshotIdentity =
    std::variant<SnapshotNotTracked, SnapshotAccount, SnapshotAnyAccount, SnapshotUntrusted>;

// Whether a row stored with `stored_identity` (NULL as nothing) is accepted.
bool snapshot_identity_accepts(const SnapshotIdentity& identity,
                               const std::optional<std::string>& stored_identity);

// The stored snapshot of the provider when `identity` accepts it; a refused row gives nothing
// and stays stored. Count windows stored without a unit come back with "requests". A payload
// that does not read is InvalidCache.
[[nodiscard]] StorageResult<std::optional<ProviderSnapshot>> storage_load_provider_snapshot(
    Storage& storage, std::string_view provider_id, const SnapshotIdentity& identity);

// Stores the snapshot and replaces the provider's daily_usage rows with its usage.daily list,
// all in one transaction (nothing changes when any part fails).
[[nodiscard]] StorageResult<void> storage_save_provider_snapshot(
    Storage& storage, const ProviderSnapshot& snapshot,
    const std::optional<std::string>& identity_key);

}  // namespace tallyfern::storage
