#pragma once

// The phone-sync status file "phone_sync.json" in the application data directory, and the
// device token's credential entry.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "model/payload_phone.hpp"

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
// (may be empty) and saves `status`, both under the lock every save takes. Answers false, and
// does nothing, once a newer status has been saved.
[[nodiscard]] std::expected<bool, std::string> phone_sync_save_status_if_unchanged(
    const std::filesystem::path& data_directory, const PhoneSyncStatus& loaded,
    const PhoneSyncStatus& status, const std::function<void()>& before_write = {});

}  // namespace tallyfern::phone
