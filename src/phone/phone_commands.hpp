#pragma once

// The bodies of the phone commands: pair_phone, disconnect_phone and get_phone_sync_status.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "commands/command_context.hpp"
#include "model/payload_phone.hpp"
#include "phone/sync_server.hpp"
#include "platform/credential_store.hpp"
#include "platform/environment.hpp"

namespace tallyfern::phone {

// The application data directory, or the resolver's failure sentence.
using DataDirectoryResolver = std::function<std::expected<std::filesystem::path, std::string>()>;

struct PhoneCommandsDeps {
    DataDirectoryResolver data_directory;
    std::shared_ptr<const platform::CredentialStore> store;
    // The environment HOSTNAME is read from; the process's when empty.
    std::shared_ptr<const platform::Environment> environment;
    // The computer's name for the device name; gethostname when empty.
    std::function<std::optional<std::string>()> computer_name;
    SyncTransport transport;
};

class PhoneSyncCommands final : public commands::PhoneCommands {
  public:
    explicit PhoneSyncCommands(PhoneCommandsDeps deps) : deps_(std::move(deps)) {}

    // Each runs its keyring, file and network work on the blocking pool of the calling task's
    // runtime, never on the task's own thread.
    asio::awaitable<std::expected<PhoneSyncStatus, std::string>> pair_phone(
        std::string server_url, std::string code) override;
    // Removes the device token and saves the status as not connected; when the token cannot be
    // removed the status is still saved (nothing more is sent) and the answer says so.
    asio::awaitable<std::expected<PhoneSyncStatus, std::string>> disconnect_phone() override;
    asio::awaitable<PhoneSyncStatus> get_phone_sync_status() override;

  private:
    // The blocking parts, run on the blocking pool.
    std::expected<PhoneSyncStatus, std::string> store_pairing(
        std::string token, const std::string& server, const std::filesystem::path& directory) const;
    std::expected<PhoneSyncStatus, std::string> disconnect_now() const;
    PhoneSyncStatus status_now() const;

    PhoneCommandsDeps deps_;
};

}  // namespace tallyfern::phone
