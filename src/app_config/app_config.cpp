#include "app_config/app_config.hpp"

#include <algorithm>
#include <cctype>

namespace tallyfern::app_config {
namespace {

#ifndef TALLYFERN_VERSION
#error "TALLYFERN_VERSION must be defined by the build"
#endif

bool is_semantic_version(std::string_view text) {
    int parts = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string_view part = text.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (part.empty() || !std::all_of(part.begin(), part.end(),
                                         [](unsigned char c) { return std::isdigit(c) != 0; })) {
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

}  // namespace

const WindowConfig* AppConfig::window(std::string_view label) const {
    for (const auto& w : windows) {
        if (w.label == label) {
            return &w;
        }
    }
    return nullptr;
}

std::expected<AppConfig, std::string> app_config_create() {
    AppConfig config;
    config.product_name = "Gaugeway";
    config.version = TALLYFERN_VERSION;
    config.identifier = "dev.tallyfern.gaugeway";

    WindowConfig main;
    main.label = std::string(kMainWindowLabel);
    main.title = config.product_name;
    main.width = 320;
    main.height = 800;
    main.min_width = 320;
    main.min_height = 240;
    main.max_width = 320;
    main.visible = false;
    main.decorations = false;
    main.always_on_top = true;
    main.skip_taskbar = true;
    main.resizable = false;
    config.windows.push_back(std::move(main));

    if (!is_semantic_version(config.version)) {
        return std::unexpected("the version " + config.version + " is not a semantic version");
    }
    for (const auto& w : config.windows) {
        if (w.label.empty()) {
            return std::unexpected(std::string("a window has no label"));
        }
    }
    return config;
}

}  // namespace tallyfern::app_config
