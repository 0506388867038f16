#include "phone/phone_commands.hpp"

#include <asio/this_coro.hpp>

#include "async/blocking_pool.hpp"
#include "model/text.hpp"
#include "phone/pairing.hpp"
#include "phone/status_file.hpp"
#include "platform/secret_text.hpp"
#include "platform/thread_rules.hpp"

namespace tallyfern::phone {

namespace {

constexpr std::string_view kPairingTaskFailed = "Pairing task failed.";
constexpr std::string_view kPhoneTaskFailed = "The phone-sync status could not be read or written.";
constexpr std::string_view kTokenKept =
    "The phone was disconnected, but its device token could not be removed: ";

}  // namespace

asio::awaitable<std::expected<PhoneSyncStatus, std::string>> PhoneSyncCommands::pair_phone(
    std::string server_url, std::string code) {
    auto directory = deps_.data_directory();
    if (!directory) {
        co_return std::unexpected(std::move(directory.error()));
    }
    const std::string server =
        is_blank(server_url) ? std::string(kDefaultServerUrl) : sync_server_base(server_url);

    const platform::ProcessEnvironment process_environment;
    const platform::Environment& environment =
        deps_.environment ? *deps_.environment : process_environment;
    std::string device_name = phone_device_name(
        environment, deps_.computer_name ? deps_.computer_name() : system_computer_name());

    auto executor = co_await asio::this_coro::executor;
    auto job = async::spawn_blocking(
        executor, [server, code = std::move(code), device_name = std::move(device_name),
                   transport = deps_.transport] {
            return pair_phone_request(server, code, device_name, transport);
        });
    auto finished = co_await job.wait();
    if (!finished) {
        co_return std::unexpected(std::string(kPairingTaskFailed));
    }
    if (!*finished) {
        co_return std::unexpected(std::move(finished->error()));
    }
    std::string token = std::move(**finished);
    // The keyring and the file are written on the blocking pool too.
    auto store_job = async::spawn_blocking(
        executor, [this, token = std::move(token), server, directory = *directory]() mutable {
            return store_pairing(std::move(token), server, directory);
        });
    auto saved = co_await store_job.wait();
    if (!saved) {
        co_return std::unexpected(std::string(kPairingTaskFailed));
    }
    co_return std::move(*saved);
}

std::expected<PhoneSyncStatus, std::string> PhoneSyncCommands::store_pairing(
    std::string token, const std::string& server, const std::filesystem::path& directory) const {
    platform::expect_not_main_thread("pair_phone");
    const platform::CredentialStore unavailable;
    const platform::CredentialStore& store = deps_.store ? *deps_.store : unavailable;
    auto stored = phone_sync_store_token(store, token);
    platform::wipe_text(token);
    if (!stored) {
        return std::unexpected(std::move(stored.error()));
    }
    PhoneSyncStatus status{server, true, std::nullopt};
    if (auto saved = phone_sync_save_status(directory, status); !saved) {
        return std::unexpected(std::move(saved.error()));
    }
    return status;
}

asio::awaitable<std::expected<PhoneSyncStatus, std::string>> PhoneSyncCommands::disconnect_phone() {
    auto executor = co_await asio::this_coro::executor;
    auto job = async::spawn_blocking(executor, [this] { return disconnect_now(); });
    auto done = co_await job.wait();
    if (!done) {
        co_return std::unexpected(std::string(kPhoneTaskFailed));
    }
    co_return std::move(*done);
}

std::expected<PhoneSyncStatus, std::string> PhoneSyncCommands::disconnect_now() const {
    platform::expect_not_main_thread("disconnect_phone");
    auto directory = deps_.data_directory();
    if (!directory) {
        return std::unexpected(std::move(directory.error()));
    }
    std::expected<void, std::string> removed =
        std::unexpected(std::string(platform::kCredentialDeleteFailed));
    if (deps_.store) {
        removed = phone_sync_remove_token(*deps_.store);
    }
    // Saved either way, so that no upload goes on with a token that stayed behind.
    PhoneSyncStatus status = phone_sync_load_status(*directory);
    status.connected = false;
    status.last_error.reset();
    if (auto saved = phone_sync_save_status(*directory, status); !saved) {
        return std::unexpected(std::move(saved.error()));
    }
    if (!removed) {
        return std::unexpected(std::string(kTokenKept) + removed.error());
    }
    return status;
}

asio::awaitable<PhoneSyncStatus> PhoneSyncCommands::get_phone_sync_status() {
    auto executor = co_await asio::this_coro::executor;
    auto job = async::spawn_blocking(executor, [this] { return status_now(); });
    auto loaded = co_await job.wait();
    co_return loaded ? std::move(*loaded) : default_phone_sync_status();
}

PhoneSyncStatus PhoneSyncCommands::status_now() const {
    platform::expect_not_main_thread("get_phone_sync_status");
    auto directory = deps_.data_directory();
    if (!directory) {
        return default_phone_sync_status();
    }
    return phone_sync_load_status(*directory);
}

}  // namespace tallyfern::phone
