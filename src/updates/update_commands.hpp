#pragma once

// The update commands' bodies for the command surface: the check and the install run on the
// runtime's blocking pool, holding the shared coordinator's permit.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "commands/command_context.hpp"
#include "platform/shell_opener.hpp"
#include "service/event_sink.hpp"
#include "updates/check.hpp"
#include "updates/install.hpp"

namespace tallyfern::updates {

struct UpdateCommandsSetup {
    std::shared_ptr<UpdateCoordinator> coordinator;
    // The updater of the application configuration, or why there is none.
    std::expected<UpdaterConfig, std::string> config = std::unexpected(std::string());
    // The install the running program belongs to; none outside a managed install.
    std::optional<ManagedInstall> install;
    std::shared_ptr<const platform::ShellOpener> opener;
    // Receives "update-progress"; none drops the events.
    std::shared_ptr<service::EventSink> events;
    // Ends this process and starts the program at the launch path.
    std::function<void(const std::filesystem::path&)> restart;
    InstallClients clients;
    // Waits before the second download attempt; a plain sleep when empty.
    std::function<void(std::chrono::milliseconds)> pause;
};

class UpdaterCommands final : public commands::UpdateCommands {
  public:
    // A managed install sets the bundle type "tarball" (installable); otherwise it stays as
    // configured.
    explicit UpdaterCommands(UpdateCommandsSetup setup);

    asio::awaitable<std::expected<std::string, CommandError>> check_for_updates() override;
    asio::awaitable<std::expected<void, CommandError>> install_update() override;
    std::expected<void, std::string> open_update_page() override;

  private:
    std::shared_ptr<const UpdateCommandsSetup> setup_;
};

}  // namespace tallyfern::updates
