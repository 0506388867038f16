#include "phone/status_file.hpp"

#include <mutex>

#include "model/utf8.hpp"
#include "phone/sync_server.hpp"
#include "platform/atomic_file.hpp"
#include "platform/regular_file.hpp"

namespace tallyfern::phone {

namespace fs = std::filesystem;

namespace {

// The status file is a few hundred bytes; anything far larger is not ours.
constexpr std::size_t kMaxStatusFileBytes = 1 << 20;

// Orders every read-modify-write of the file within the process.
std::mutex& status_file_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Orders every change of the device token's entry within the process.
std::mutex& token_mutex() {
    static std::mutex mutex;
    return mutex;
}

PhoneSyncStatus load_unlocked(const fs::path& data_directory) {
    const auto text =
        platform::read_regular_file(phone_sync_status_path(data_directory), kMaxStatusFileBytes);
    if (!text || !utf8::is_valid(*text)) {
        return default_phone_sync_status();
    }
    auto status = deserialize_phone_sync_status(*text);
    if (!status) {
        return default_phone_sync_status();
    }
    if (status->server_url.find(kPreviousServerHost) != std::string::npos) {
        status->server_url = std::string(kDefaultServerUrl);
    }
    return std::move(*status);
}

std::expected<void, std::string> save_unlocked(const fs::path& data_directory,
                                               const PhoneSyncStatus& status) {
    if (const std::error_code error = platform::write_file_atomically(
            phone_sync_status_path(data_directory), serialize_phone_sync_status(status))) {
        return std::unexpected(error.message());
    }
    return {};
}

}  // namespace

fs::path phone_sync_status_path(const fs::path& data_directory) {
    return data_directory / "phone_sync.json";
}

PhoneSyncStatus default_phone_sync_status() {
    return PhoneSyncStatus{std::string(kDefaultServerUrl), false, std::nullopt};
}

PhoneSyncStatus phone_sync_load_status(const fs::path& data_directory) {
    std::lock_guard lock(status_file_mutex());
    return load_unlocked(data_directory);
}

std::expected<void, std::string> phone_sync_save_status(const fs::path& data_directory,
                                                        const PhoneSyncStatus& status) {
    std::lock_guard lock(status_file_mutex());
    return save_unlocked(data_directory, status);
}

std::expected<bool, std::string> phone_sync_save_status_if_unchanged(
    const fs::path& data_directory, const PhoneSyncStatus& loaded, const PhoneSyncStatus& status,
    const std::function<bool()>& before_write) {
    std::lock_guard lock(status_file_mutex());
    if (load_unlocked(data_directory) != loaded) {
        return false;
    }
    if (before_write && !before_write()) {
        return false;
    }
    if (auto saved = save_unlocked(data_directory, status); !saved) {
        return std::unexpected(std::move(saved.error()));
    }
    return true;
}

std::expected<void, std::string> phone_sync_store_token(const platform::CredentialStore& store,
                                                        std::string_view token) {
    std::lock_guard lock(token_mutex());
    return store.write(kTokenService, kTokenAccount, token);
}

std::expected<void, std::string> phone_sync_remove_token(const platform::CredentialStore& store) {
    std::lock_guard lock(token_mutex());
    return store.remove(kTokenService, kTokenAccount);
}

bool phone_sync_remove_token_if_stored(const platform::CredentialStore& store,
                                       std::string_view used) {
    std::lock_guard lock(token_mutex());
    const auto stored = store.read(kTokenService, kTokenAccount);
    if (!stored || !*stored || (*stored)->view() != used) {
        return false;
    }
    (void)store.remove(kTokenService, kTokenAccount);
    return true;
}

}  // namespace tallyfern::phone
