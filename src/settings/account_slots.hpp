#pragma once

// The provider id ("slot") each login of an account-capable provider family is shown under,
// and the custom name kept in an account record's payload.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "storage/account_queries.hpp"

namespace tallyfern::settings {

// Payloads keep the order of the keys they already have.
using AccountPayload = nlohmann::ordered_json;

struct AccountSlot {
    std::string provider_id;
    AccountPayload payload;
};

// The slot of `identity_key` among the family's records: the record's own id when the identity
// has one (its payload parsed, an empty object when it does not parse), the family itself for
// the family's first account, otherwise the family, '@' and an 8-character suffix not yet taken.
AccountSlot settings_assign_account_provider_id(
    std::span<const storage::FamilyAccountRecord> records, std::string_view family,
    std::string_view identity_key);

// The payload text parsed; an empty object when it is not JSON.
AccountPayload parse_account_payload(std::string_view text);
// The payload as compact JSON text.
std::string write_account_payload(const AccountPayload& payload);

// The trimmed "customName" of an object payload, when it is a non-blank string.
std::optional<std::string> account_payload_custom_name(const AccountPayload& payload);
// Sets the trimmed name, or removes "customName" when the name is absent or blank. A payload
// that is not an object becomes an empty object first; other keys are untouched.
void account_payload_set_custom_name(AccountPayload& payload, std::optional<std::string_view> name);

// The records with `customName` taken out of each object payload; the JSON error of the first
// payload that is not JSON.
[[nodiscard]] std::expected<std::vector<storage::AccountRecord>, std::string>
strip_account_record_custom_names(std::vector<storage::AccountRecord> records);

}  // namespace tallyfern::settings
