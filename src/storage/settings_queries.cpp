#include "storage/settings_queries.hpp"

#include "storage/query_support.hpp"

namespace tallyfern::storage {
namespace {

using detail::execute;

}  // namespace

StorageResult<std::optional<AppSettings>> storage_load_app_settings(Storage& storage) {
    auto row = detail::query_one<std::string>(
        storage, "SELECT payload FROM app_settings WHERE id = 1", detail::first_column_text);
    if (!row) {
        return std::unexpected(std::move(row.error()));
    }
    if (!*row) {
        return std::optional<AppSettings>();
    }
    json::Result<AppSettings> settings;
    try {
        settings = deserialize_app_settings(**row);
    } catch (const std::exception& e) {
        return std::unexpected(StorageError::invalid_cache(e.what()));
    }
    if (!settings) {
        return std::unexpected(StorageError::invalid_cache(std::move(settings.error().message)));
    }
    return std::optional<AppSettings>(std::move(*settings));
}

StorageResult<void> storage_save_settings_and_account_records(
    Storage& storage, const AppSettings& settings, const std::vector<AccountRecord>& records) {
    std::string payload;
    try {
        payload = serialize_app_settings(settings);
    } catch (const std::exception& e) {
        return std::unexpected(StorageError::invalid_cache(e.what()));
    }
    return detail::write_transaction(storage, [&](sql::Connection& tx) -> sql::Result<void> {
        for (const AccountRecord& record : records) {
            if (auto ran =
                    detail::upsert_account_record(tx, record.provider_family, record.identity_key,
                                                  record.provider_id, record.payload);
                !ran) {
                return ran;
            }
        }
        return execute(tx,
                       "INSERT INTO app_settings(id, payload) VALUES (1, ?1)  ON CONFLICT(id) "
                       "DO UPDATE SET payload = excluded.payload",
                       payload);
    });
}

}  // namespace tallyfern::storage
