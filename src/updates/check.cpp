#include "updates/check.hpp"

#include <nlohmann/json.hpp>

#include "log/log.hpp"

namespace tallyfern::updates {
namespace {

constexpr std::string_view kTarget = "updates";
constexpr std::string_view kDownloadSuffix = "/download/latest.json";

nlohmann::json optional_text(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

std::string serialize_update_check_result(const UpdateCheckResult& result) {
    // Written by hand to keep the keys in their order.
    std::string out = "{\"available\":";
    out += result.available ? "true" : "false";
    out += ",\"currentVersion\":" + nlohmann::json(result.current_version).dump();
    out += ",\"version\":" + optional_text(result.version).dump();
    out += ",\"body\":" + optional_text(result.body).dump();
    out += ",\"installable\":";
    out += result.installable ? "true" : "false";
    out += ",\"releaseUrl\":" + nlohmann::json(result.release_url).dump() + "}";
    return out;
}

std::expected<UpdaterConfig, std::string> updater_config_from(const app_config::AppConfig& config) {
    const auto updater = config.plugins.find("updater");
    if (updater == config.plugins.end() || !updater->is_object()) {
        return std::unexpected("no updater is configured");
    }
    UpdaterConfig out;
    if (const auto endpoints = updater->find("endpoints");
        endpoints != updater->end() && endpoints->is_array()) {
        for (const auto& endpoint : *endpoints) {
            if (endpoint.is_string()) {
                out.endpoints.push_back(endpoint.get<std::string>());
            }
        }
    }
    if (out.endpoints.empty()) {
        return std::unexpected("no updater endpoint is configured");
    }
    if (const auto key = updater->find("pubkey"); key != updater->end() && key->is_string()) {
        out.public_key = key->get<std::string>();
    }
    // Without a key no package could pass its check: nothing is asked or offered then.
    if (out.public_key.empty()) {
        return std::unexpected("no update public key is configured");
    }
    out.current_version = config.version;
    std::string_view first = out.endpoints.front();
    if (first.ends_with(kDownloadSuffix)) {
        first.remove_suffix(kDownloadSuffix.size());
    }
    out.release_url = std::string(first);
    return out;
}

std::expected<UpdateCheckResult, CommandError> check_for_updates(
    const std::shared_ptr<UpdateCoordinator>& coordinator,
    const std::expected<UpdaterConfig, std::string>& config,
    const net::HttpClientOptions& client_options) {
    log::log_info(kTarget, "update check started");
    auto permit = UpdateCoordinator::try_acquire(coordinator);
    if (!permit) {
        return std::unexpected(command_error(UpdateErrorCode::Busy));
    }
    if (!config || config->endpoints.empty() || config->public_key.empty()) {
        return std::unexpected(command_error(UpdateErrorCode::NotConfigured));
    }
    auto client = net::HttpClient::create(client_options);
    if (!client) {
        return std::unexpected(command_error(UpdateErrorCode::NotConfigured));
    }
    UpdateCheckResult result;
    result.current_version = config->current_version;
    // Installing in place needs the package kind of the running copy; none is recorded yet.
    result.installable = config->bundle_type != "unknown";
    result.release_url = config->release_url;

    auto manifest = fetch_release_manifest(*client, *config);
    if (!manifest) {
        log::log_warn(kTarget, "update check failed: {}", manifest.error().text);
        return std::unexpected(classify_update_error(manifest.error(), kUpdateOperationCheck));
    }
    if (*manifest && offers_newer_version(**manifest, config->current_version)) {
        if (auto package =
                select_release_package(**manifest, kUpdateTarget, kUpdateArch, config->bundle_type);
            !package) {
            log::log_warn(kTarget, "update check failed: {}", package.error().text);
            return std::unexpected(classify_update_error(package.error(), kUpdateOperationCheck));
        }
        result.available = true;
        result.version = (*manifest)->version;
        result.body = (*manifest)->notes;
    }
    log::log_info(kTarget, "update check finished ({})",
                  result.available ? "update available" : "up to date");
    return result;
}

std::expected<void, std::string> open_update_page(const platform::ShellOpener& opener,
                                                  std::string_view release_url) {
    log::log_info(kTarget, "opening release download page");
    if (auto opened = opener.open_url(release_url); !opened) {
        return std::unexpected("The Tallyfern download page could not be opened: " +
                               opened.error());
    }
    return {};
}

}  // namespace tallyfern::updates
