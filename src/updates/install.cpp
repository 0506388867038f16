#include "updates/install.hpp"

#include <thread>

#include "log/log.hpp"
#include "updates/minisign.hpp"

namespace tallyfern::updates {
namespace {

constexpr std::string_view kTarget = "updates";

void send(const InstallPorts& ports, const UpdateProgress& progress) {
    if (!ports.progress) {
        return;
    }
    try {
        ports.progress(progress);
    } catch (...) {
        // Ignored: the page misses one event.
    }
}

// One attempt: download, then (the whole body in) verify and install.
std::expected<void, UpdateFailure> download_update_with_progress(
    const net::HttpClient& client, const ReleasePackage& package, const UpdaterConfig& config,
    const ManagedInstall& install, std::string_view version, const InstallPorts& ports) {
    auto bytes = download_package(client, package.url,
                                  [&](const UpdateProgress& progress) { send(ports, progress); });
    if (!bytes) {
        return std::unexpected(std::move(bytes.error()));
    }
    send(ports, update_progress_phase("installing"));
    if (auto verified = verify_minisign(*bytes, package.signature, config.public_key, version);
        !verified) {
        return verified;
    }
    return install_package(*bytes, install, version);
}

}  // namespace

std::expected<void, CommandError> install_update(
    const std::shared_ptr<UpdateCoordinator>& coordinator,
    const std::expected<UpdaterConfig, std::string>& config,
    const std::optional<ManagedInstall>& install, const InstallClients& clients,
    const InstallPorts& ports) {
    log::log_info(kTarget, "signed update installation started");
    auto permit = UpdateCoordinator::try_acquire(coordinator);
    if (!permit) {
        return std::unexpected(command_error(UpdateErrorCode::Busy));
    }
    if (!config || config->endpoints.empty() || config->public_key.empty() || !install ||
        !ports.restart) {
        return std::unexpected(command_error(UpdateErrorCode::NotConfigured));
    }
    auto feed_client = net::HttpClient::create(clients.feed);
    auto download_client = net::HttpClient::create(clients.download);
    if (!feed_client || !download_client) {
        return std::unexpected(command_error(UpdateErrorCode::NotConfigured));
    }

    auto manifest = fetch_release_manifest(*feed_client, *config);
    if (!manifest) {
        return std::unexpected(classify_update_error(manifest.error(), kUpdateOperationCheck));
    }
    if (!*manifest || !offers_newer_version(**manifest, config->current_version)) {
        return std::unexpected(command_error(UpdateErrorCode::UpToDate));
    }
    const std::string version = (*manifest)->version;
    auto package =
        select_release_package(**manifest, kUpdateTarget, kUpdateArch, config->bundle_type);
    if (!package) {
        return std::unexpected(classify_update_error(package.error(), kUpdateOperationCheck));
    }

    send(ports, update_progress_phase("downloading"));
    auto attempt = download_update_with_progress(*download_client, *package, *config, *install,
                                                 version, ports);
    if (!attempt && should_retry_update_download(attempt.error())) {
        log::log_warn(kTarget, "update download failed; retrying once: {}", attempt.error().text);
        send(ports, update_progress_phase("retrying"));
        if (ports.pause) {
            ports.pause(kDownloadRetryPause);
        } else {
            std::this_thread::sleep_for(kDownloadRetryPause);
        }
        attempt = download_update_with_progress(*download_client, *package, *config, *install,
                                                version, ports);
        if (!attempt) {
            log::log_warn(kTarget, "update retry failed: {}", attempt.error().text);
            return std::unexpected(classify_update_error(attempt.error(), kUpdateOperationInstall));
        }
    } else if (!attempt) {
        log::log_warn(kTarget, "update installation failed: {}", attempt.error().text);
        return std::unexpected(classify_update_error(attempt.error(), kUpdateOperationInstall));
    }
    log::log_info(kTarget, "signed update installed; restarting");
    ports.restart(install->launch_path());
    return {};
}

}  // namespace tallyfern::updates
