#pragma once

// The fixed description of the desktop application: its names, version and its one window.
// Built once at start-up and only read afterwards.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tallyfern::app_config {

struct WindowConfig {
    std::string label;
    std::string title;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t min_width = 0;
    std::uint32_t min_height = 0;
    std::optional<std::uint32_t> max_width;
    bool visible = false;
    bool decorations = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool resizable = false;
};

struct AppConfig {
    std::string product_name;
    std::string version;
    // Reverse-domain form; its last label is the program file's name.
    std::string identifier;
    std::vector<WindowConfig> windows;

    // The window with this label, or none.
    const WindowConfig* window(std::string_view label) const;
};

inline constexpr std::string_view kMainWindowLabel = "main";

// Builds the record; fails when an entry is malformed (a version that is not a semantic
// version, a window without a label).
[[nodiscard]] std::expected<AppConfig, std::string> app_config_create();

}  // namespace tallyfern::app_config
