#pragma once

// The update check command's body, its result, the updater's settings from the application
// configuration, and the release page.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "app_config/app_config.hpp"
#include "model/payload_update.hpp"
#include "net/http_client.hpp"
#include "platform/shell_opener.hpp"
#include "updates/feed.hpp"
#include "updates/update_coordinator.hpp"

namespace tallyfern::updates {

struct UpdateCheckResult {
    bool available = false;
    std::string current_version;
    std::optional<std::string> version;
    std::optional<std::string> body;
    bool installable = false;
    std::string release_url;
};

// {"available","currentVersion","version","body","installable","releaseUrl"} as compact JSON.
std::string serialize_update_check_result(const UpdateCheckResult& result);

// The endpoints, key and version of the application configuration; fails when it configures no
// updater endpoint or no public key. The release page is the endpoint's "releases/latest" page.
[[nodiscard]] std::expected<UpdaterConfig, std::string> updater_config_from(
    const app_config::AppConfig& config);

// Takes the permit without waiting (busy), then asks the feed. `config` is none when the
// updater is not configured. `client_options` must come from feed_client_options().
[[nodiscard]] std::expected<UpdateCheckResult, CommandError> check_for_updates(
    const std::shared_ptr<UpdateCoordinator>& coordinator,
    const std::expected<UpdaterConfig, std::string>& config,
    const net::HttpClientOptions& client_options);

// Opens the release page in the browser.
[[nodiscard]] std::expected<void, std::string> open_update_page(const platform::ShellOpener& opener,
                                                                std::string_view release_url);

}  // namespace tallyfern::updates
