#pragma once

// The phone-sync status file "phone_sync.json" in the application data directory, and the
// device token's credential entry.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "model/payload_phone.hpp"
#include "platform/credential_store.hpp"

namespace tallyfern::phone {

// The device token's entry in the credential store.
inline constexpr std::string_view kTokenService = "gaugeway";
inline constexpr std::string_view kTokenAccount = "phone-device-token";

inline constexpr std::string_view kPairAgainMessage = "Disconnected — pair again";

std::filesystem::path phone_sync_status_path(const std::filesystem::path& data_directory);

// The default server, not connected, no error.
PhoneSyncStatus default_phone_sync_status();

// The stored status; the default one when the file is missing, unreadable or invalid. A server
// URL naming the previous default host reads as the default URL.
PhoneSyncStatus phone_sync_load_status(const std::filesystem::path& data_directory);

// Writes the status (indented JSON) through a temporary sibling and a rename, creating the
// folder first; fails with the file system's text.
[[nodiscard]] std::expected<void, std::string> phone_sync_save_status(
    const std::filesystem::path& data_directory, const PhoneSyncStatus& status);

// The write-back of an upload: while the file still loads as `loaded`, runs `before_write`
// (may be empty) and, when it answers true, saves `status`, both under the lock every save
// takes. Answers false, and saves nothing, once a newer status has been saved or when
// `before_write` answered false.
[[nodiscard]] std::expected<bool, std::string> phone_sync_save_status_if_unchanged(
    const std::filesystem::path& data_directory, const PhoneSyncStatus& loaded,
    const PhoneSyncStatus& status, const std::function<bool()>& before_write = {});

// The device token's entry changes only through these, under one lock, so that removing the
// token an upload used never takes one that a pairing has stored since.
[[nodiscard]] std::expected<void, std::string> phone_sync_store_token(
    const platform::CredentialStore& store, std::string_view token);
[[nodiscard]] std::expected<void, std::string> phone_sync_remove_token(
    const platform::CredentialStore& store);
// Removes the entry while it still holds `used`; false (and nothing removed) when it holds
// another token, or none, or cannot be read. A failed removal is ignored.
bool phone_sync_remove_token_if_stored(const platform::CredentialStore& store,
                                       std::string_view used);

}  // namespace tallyfern::phone
