#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "storage/database.hpp"

// The stored logins of provider families with several accounts.
namespace tallyfern::storage {

// One provider_account_records row.
struct AccountRecord {
    std::string provider_family;  // "claude", "codex"
    std::string identity_key;     // the login's identity
    std::string provider_id;      // the provider id given to that login
    std::string payload;          // JSON text, normally an object

    friend bool operator==(const AccountRecord&, const AccountRecord&) = default;
};

// One row of a family's records, as listed by storage_list_family_account_records.
struct FamilyAccountRecord {
    std::string identity_key;
    std::string provider_id;
    std::string payload;

    friend bool operator==(const FamilyAccountRecord&, const FamilyAccountRecord&) = default;
};

// Adds the record or replaces the provider id and payload of the stored one (autocommit).
[[nodiscard]] StorageResult<void> storage_upsert_account_record(Storage& storage,
                                                                std::string_view family,
                                                                std::string_view identity_key,
                                                                std::string_view provider_id,
                                                                std::string_view payload);

// A family's records ordered by provider id.
[[nodiscard]] StorageResult<std::vector<FamilyAccountRecord>> storage_list_family_account_records(
    Storage& storage, std::string_view family);

// Every record ordered by family, provider id and identity key.
[[nodiscard]] StorageResult<std::vector<AccountRecord>> storage_list_all_account_records(
    Storage& storage);

// Every distinct provider id of the records, in order.
[[nodiscard]] StorageResult<std::vector<std::string>> storage_list_account_provider_ids(
    Storage& storage);

namespace detail {
// The upsert of one record on an open connection (shared with the settings save).
[[nodiscard]] sql::Result<void> upsert_account_record(sql::Connection& connection,
                                                      std::string_view family,
                                                      std::string_view identity_key,
                                                      std::string_view provider_id,
                                                      std::string_view payload);
}  // namespace detail

}  // namespace tallyfern::storage
