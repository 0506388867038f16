#pragma once

// The update install command's body: ask the feed again, download the package with progress
// (one retry after an interruption), verify its signature, swap the installed version and
// restart into it.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "model/payload_update.hpp"
#include "net/http_client.hpp"
#include "updates/download.hpp"
#include "updates/feed.hpp"
#include "updates/managed_install.hpp"
#include "updates/update_coordinator.hpp"

namespace tallyfern::updates {

inline constexpr std::chrono::milliseconds kDownloadRetryPause{1200};

struct InstallPorts {
    ProgressSink progress;
    // Waits before the second download attempt (kDownloadRetryPause).
    std::function<void(std::chrono::milliseconds)> pause;
    // Ends this process with status 0 and starts the program at the launch path.
    std::function<void(const std::filesystem::path&)> restart;
};

struct InstallClients {
    net::HttpClientOptions feed = feed_client_options();
    net::HttpClientOptions download = download_client_options();
};

// Blocks until the install ends: success means the restart was asked for. Without a managed
// install (or updater configuration) it answers not_configured.
[[nodiscard]] std::expected<void, CommandError> install_update(
    const std::shared_ptr<UpdateCoordinator>& coordinator,
    const std::expected<UpdaterConfig, std::string>& config,
    const std::optional<ManagedInstall>& install, const InstallClients& clients,
    const InstallPorts& ports);

}  // namespace tallyfern::updates
