#include "storage/account_queries.hpp"

#include "storage/query_support.hpp"

namespace tallyfern::storage {
namespace {

using detail::list_rows;

}  // namespace

namespace detail {
sql::Result<void> upsert_account_record(sql::Connection& connection, std::string_view family,
                                        std::string_view identity_key, std::string_view provider_id,
                                        std::string_view payload) {
    return execute(connection,
                   "INSERT INTO provider_account_records(  provider_family, identity_key, "
                   "provider_id, payload  ) VALUES (?1, ?2, ?3, ?4)  ON CONFLICT(provider_family, "
                   "identity_key) DO UPDATE SET  provider_id = excluded.provider_id,  payload = "
                   "excluded.payload",
                   family, identity_key, provider_id, payload);
}
}  // namespace detail

StorageResult<void> storage_upsert_account_record(Storage& storage, std::string_view family,
                                                  std::string_view identity_key,
                                                  std::string_view provider_id,
                                                  std::string_view payload) {
    return detail::run_on_connection(storage, [&](sql::Connection& c) {
        return detail::upsert_account_record(c, family, identity_key, provider_id, payload);
    });
}

StorageResult<std::vector<FamilyAccountRecord>> storage_list_family_account_records(
    Storage& storage, std::string_view family) {
    return list_rows<FamilyAccountRecord>(
        storage,
        "SELECT identity_key, provider_id, payload  FROM provider_account_records  WHERE "
        "provider_family = ?1  ORDER BY provider_id",
        [](sql::Statement& s) -> sql::Result<FamilyAccountRecord> {
            FamilyAccountRecord row;
            for (auto [index, field] :
                 {std::pair{0, &row.identity_key}, std::pair{1, &row.provider_id},
                  std::pair{2, &row.payload}}) {
                auto text = s.column_text(index);
                if (!text) {
                    return std::unexpected(std::move(text.error()));
                }
                *field = std::move(*text);
            }
            return row;
        },
        family);
}

StorageResult<std::vector<AccountRecord>> storage_list_all_account_records(Storage& storage) {
    return list_rows<AccountRecord>(
        storage,
        "SELECT provider_family, identity_key, provider_id, payload  FROM "
        "provider_account_records  ORDER BY provider_family, provider_id, identity_key",
        [](sql::Statement& s) -> sql::Result<AccountRecord> {
            AccountRecord row;
            for (auto [index, field] :
                 {std::pair{0, &row.provider_family}, std::pair{1, &row.identity_key},
                  std::pair{2, &row.provider_id}, std::pair{3, &row.payload}}) {
                auto text = s.column_text(index);
                if (!text) {
                    return std::unexpected(std::move(text.error()));
                }
                *field = std::move(*text);
            }
            return row;
        });
}

StorageResult<std::vector<std::string>> storage_list_account_provider_ids(Storage& storage) {
    return list_rows<std::string>(
        storage, "SELECT DISTINCT provider_id  FROM provider_account_records  ORDER BY provider_id",
        [](sql::Statement& s) { return s.column_text(0); });
}

}  // namespace tallyfern::storage
