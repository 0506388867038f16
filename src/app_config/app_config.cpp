#include "app_config/app_config.hpp"

#include <algorithm>
#include <array>

#include "app_config/embedded_assets.hpp"

#ifndef TALLYFERN_VERSION
#error "TALLYFERN_VERSION must be defined by the build"
#endif
#ifndef TALLYFERN_UPDATE_ENDPOINT
#error "TALLYFERN_UPDATE_ENDPOINT must be defined by the build"
#endif
#ifndef TALLYFERN_UPDATE_PUBKEY
#error "TALLYFERN_UPDATE_PUBKEY must be defined by the build"
#endif

namespace tallyfern::app_config {
namespace {

constexpr std::string_view kPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self'";
constexpr std::string_view kManifestSuffix = "/releases/latest/download/latest.json";

constexpr std::array kGranted{
    operation::kCurrentMonitor, operation::kScaleFactor,         operation::kInnerSize,
    operation::kStartDragging,  operation::kStartResizeDragging, operation::kListen,
    operation::kUnlisten,
};

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// MAJOR.MINOR.PATCH with an optional pre-release or build part after '-' or '+'.
bool is_semantic_version(std::string_view text) {
    const auto end = text.find_first_of("-+");
    const auto core = text.substr(0, end);
    if (end != std::string_view::npos && end + 1 >= text.size()) {
        return false;
    }
    int parts = 0;
    std::size_t start = 0;
    while (true) {
        const auto dot = core.find('.', start);
        const auto part = core.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (part.empty() || !std::all_of(part.begin(), part.end(), is_digit) ||
            (part.size() > 1 && part.front() == '0')) {
            return false;
        }
        ++parts;
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    return parts == 3;
}

bool is_window_label(std::string_view label) {
    return !label.empty() && std::all_of(label.begin(), label.end(), [](char c) {
        return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
               c == '_' || c == '/' || c == ':';
    });
}

bool is_base64(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0) {
        return false;
    }
    const auto body = text.substr(0, text.find_last_not_of('=') + 1);
    if (text.size() - body.size() > 2) {
        return false;
    }
    return std::all_of(body.begin(), body.end(), [](char c) {
        return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' ||
               c == '/';
    });
}

WindowConfig main_window(const std::string& title) {
    WindowConfig main;
    main.label = std::string(kMainWindowLabel);
    main.title = title;
    main.width = 320;
    main.height = 800;
    main.min_width = 320;
    main.min_height = 240;
    main.max_width = 320;
    main.always_on_top = true;
    main.skip_taskbar = true;
    return main;
}

}  // namespace

const WindowConfig* AppConfig::window(std::string_view label) const {
    const auto found = std::find_if(windows.begin(), windows.end(),
                                    [&](const WindowConfig& w) { return w.label == label; });
    return found == windows.end() ? nullptr : &*found;
}

std::string AppConfig::policy_with_scripts() const {
    std::string scripts = "script-src 'self'";
    for (const auto& hash : security.script_hashes) {
        scripts += ' ';
        scripts += hash;
    }
    const auto first = security.policy.find("; ");
    if (first == std::string::npos) {
        return security.policy + "; " + scripts;
    }
    return security.policy.substr(0, first) + "; " + scripts + security.policy.substr(first);
}

bool AppConfig::permitted(std::string_view window_label, std::string_view op, bool own_page) const {
    return own_page && window_label == kMainWindowLabel &&
           std::find(kGranted.begin(), kGranted.end(), op) != kGranted.end();
}

std::expected<AppConfig, std::string> app_config_create() {
    AppConfig config;
    config.product_name = "Gaugeway";
    config.version = TALLYFERN_VERSION;
    config.identifier = "dev.tallyfern.gaugeway";
    config.windows.push_back(main_window(config.product_name));
    config.security.policy = std::string(kPolicy);
    config.security.script_hashes.emplace_back(embedded_script_digest());
    config.security.page_script_hashes.emplace_back("/index.html", std::vector<std::string>{});

    const std::string endpoint = TALLYFERN_UPDATE_ENDPOINT;
    const std::string pubkey = TALLYFERN_UPDATE_PUBKEY;
    // A build without a feed lists no endpoint: the updater is then not configured.
    config.plugins["updater"] = {
        {"endpoints",
         endpoint.empty() ? nlohmann::json::array() : nlohmann::json::array({endpoint})},
        {"pubkey", pubkey}};

    if (!is_semantic_version(config.version)) {
        return std::unexpected("the version " + config.version + " is not a semantic version");
    }
    for (const auto& w : config.windows) {
        if (!is_window_label(w.label)) {
            return std::unexpected("the window label \"" + w.label + "\" is not valid");
        }
    }
    if (!endpoint.empty() &&
        (!endpoint.starts_with("https://") || !endpoint.ends_with(kManifestSuffix))) {
        return std::unexpected("the update endpoint " + endpoint +
                               " is not an https address of a latest.json release manifest");
    }
    // Empty when the build has no release key: the updater is then not configured.
    if (!pubkey.empty() && (pubkey.size() != 152 || !is_base64(pubkey))) {
        return std::unexpected(
            std::string("the update public key is not a 152-character Base64 minisign public key"));
    }
    return config;
}

}  // namespace tallyfern::app_config
