#include "storage/settings_queries.hpp"

#include "storage/query_support.hpp"

namespace tallyfern::storage {
namespace {

using detail::database_error;
using detail::execute;

}  // namespace

StorageResult<std::optional<AppSettings>> storage_load_app_settings(Storage& storage) {
    using Row = std::optional<std::string>;
    auto row = storage.with_connection([](sql::Connection& c) -> StorageResult<Row> {
        auto statement = c.prepare("SELECT payload FROM app_settings WHERE id = 1");
        if (!statement) {
            return database_error<Row>(std::move(statement.error()));
        }
        auto step = statement->step();
        if (!step) {
            return database_error<Row>(std::move(step.error()));
        }
        if (!*step) {
            return Row();
        }
        auto payload = statement->column_text(0);
        if (!payload) {
            return database_error<Row>(std::move(payload.error()));
        }
        return Row(std::move(*payload));
    });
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
    return storage.with_connection([&](sql::Connection& c) -> StorageResult<void> {
        auto done = run_transaction(c, [&](sql::Connection& tx) -> sql::Result<void> {
            for (const AccountRecord& record : records) {
                if (auto ran = detail::upsert_account_record(tx, record.provider_family,
                                                             record.identity_key,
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
        if (!done) {
            return database_error<void>(std::move(done.error()));
        }
        return {};
    });
}

}  // namespace tallyfern::storage
