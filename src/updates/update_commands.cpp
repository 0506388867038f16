#include "updates/update_commands.hpp"

#include <asio/this_coro.hpp>

#include "async/blocking_pool.hpp"

namespace tallyfern::updates {
namespace {

std::shared_ptr<const UpdateCommandsSetup> prepared(UpdateCommandsSetup setup) {
    if (setup.install && setup.config) {
        setup.config->bundle_type = std::string(kTarballBundleType);
    }
    if (!setup.coordinator) {
        setup.coordinator = UpdateCoordinator::create();
    }
    return std::make_shared<const UpdateCommandsSetup>(std::move(setup));
}

CommandError stopped() {
    return command_error(UpdateErrorCode::UpdateFailed, kUpdateOperationCheck);
}

}  // namespace

UpdaterCommands::UpdaterCommands(UpdateCommandsSetup setup) : setup_(prepared(std::move(setup))) {}

asio::awaitable<std::expected<std::string, CommandError>> UpdaterCommands::check_for_updates() {
    const auto ex = co_await asio::this_coro::executor;
    auto job =
        async::spawn_blocking(ex, [setup = setup_]() -> std::expected<std::string, CommandError> {
            auto result =
                updates::check_for_updates(setup->coordinator, setup->config, setup->clients.feed);
            if (!result) {
                return std::unexpected(std::move(result.error()));
            }
            return serialize_update_check_result(*result);
        });
    auto done = co_await job.wait();
    if (!done) {
        co_return std::unexpected(stopped());
    }
    co_return std::move(*done);
}

asio::awaitable<std::expected<void, CommandError>> UpdaterCommands::install_update() {
    const auto ex = co_await asio::this_coro::executor;
    auto job = async::spawn_blocking(ex, [setup = setup_] {
        InstallPorts ports;
        if (setup->events) {
            ports.progress = [events = setup->events](const UpdateProgress& progress) {
                events->emit_update_progress(progress);
            };
        }
        ports.pause = setup->pause;
        ports.restart = setup->restart;
        return updates::install_update(setup->coordinator, setup->config, setup->install,
                                       setup->clients, ports);
    });
    auto done = co_await job.wait();
    if (!done) {
        co_return std::unexpected(
            command_error(UpdateErrorCode::UpdateFailed, kUpdateOperationInstall));
    }
    co_return std::move(*done);
}

std::expected<void, std::string> UpdaterCommands::open_update_page() {
    static const platform::ShellOpener kNoOpener;
    const platform::ShellOpener& opener = setup_->opener ? *setup_->opener : kNoOpener;
    if (!setup_->config) {
        return std::unexpected(
            std::string("The Tallyfern download page could not be opened: no release page is "
                        "configured"));
    }
    return updates::open_update_page(opener, setup_->config->release_url);
}

}  // namespace tallyfern::updates
