#pragma once

#include <optional>
#include <vector>

#include "model/app_settings.hpp"
#include "storage/account_queries.hpp"
#include "storage/database.hpp"

// The settings record, written together with the account records.
namespace tallyfern::storage {

// The stored settings; a payload that does not read is InvalidCache.
[[nodiscard]] StorageResult<std::optional<AppSettings>> storage_load_app_settings(Storage& storage);

// Upserts every record in list order, then the settings row, in one transaction: a failure
// (a second row of a family with the same provider id, say) leaves everything as it was.
[[nodiscard]] StorageResult<void> storage_save_settings_and_account_records(
    Storage& storage, const AppSettings& settings, const std::vector<AccountRecord>& records);

}  // namespace tallyfern::storage
