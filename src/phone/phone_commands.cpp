#include "phone/phone_commands.hpp"

#include <asio/this_coro.hpp>

#include "async/blocking_pool.hpp"
#include "model/text.hpp"
#include "phone/pairing.hpp"
#include "phone/status_file.hpp"
#include "platform/secret_text.hpp"

namespace tallyfern::phone {

namespace {

constexpr std::string_view kPairingTaskFailed = "Pairing task failed.";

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
    const platform::CredentialStore unavailable;
    const platform::CredentialStore& store = deps_.store ? *deps_.store : unavailable;
    auto stored = store.write(kTokenService, kTokenAccount, token);
    platform::wipe_text(token);
    if (!stored) {
        co_return std::unexpected(std::move(stored.error()));
    }
    PhoneSyncStatus status{server, true, std::nullopt};
    if (auto saved = phone_sync_save_status(*directory, status); !saved) {
        co_return std::unexpected(std::move(saved.error()));
    }
    co_return status;
}

std::expected<PhoneSyncStatus, std::string> PhoneSyncCommands::disconnect_phone() {
    auto directory = deps_.data_directory();
    if (!directory) {
        return std::unexpected(std::move(directory.error()));
    }
    if (deps_.store) {
        (void)deps_.store->remove(kTokenService, kTokenAccount);
    }
    PhoneSyncStatus status = phone_sync_load_status(*directory);
    status.connected = false;
    status.last_error.reset();
    if (auto saved = phone_sync_save_status(*directory, status); !saved) {
        return std::unexpected(std::move(saved.error()));
    }
    return status;
}

PhoneSyncStatus PhoneSyncCommands::get_phone_sync_status() {
    auto directory = deps_.data_directory();
    if (!directory) {
        return default_phone_sync_status();
    }
    return phone_sync_load_status(*directory);
}

}  // namespace tallyfern::phone
