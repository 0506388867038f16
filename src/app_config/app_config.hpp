#pragma once

// The fixed description of the desktop application: names and version, its one window, the
// page's security policy, the updater's settings, the window operations the page may use and
// (through assets.hpp) the embedded web files. Built once at start-up, read-only afterwards.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tallyfern::app_config {

inline constexpr std::string_view kMainWindowLabel = "main";

struct WindowConfig {
    std::string label;
    // Relative to the program's own page origin.
    std::string start_path = "index.html";
    std::string title;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t min_width = 0;
    std::uint32_t min_height = 0;
    std::optional<std::uint32_t> max_width;
    std::optional<std::uint32_t> max_height;
    bool centered = true;
    bool resizable = false;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool focus = true;
    bool visible = false;
    bool decorations = false;
    bool transparent = false;
    bool shadow = true;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool drag_drop = true;
};

struct SecurityConfig {
    // The content security policy the program supplies; scripts are added from the hash list.
    std::string policy;
    // Global script sources in the policy's form ('sha256-…'): the page script's digest.
    std::vector<std::string> script_hashes;
    // Inline-script hashes per page; the page has no inline script.
    std::vector<std::pair<std::string, std::vector<std::string>>> page_script_hashes;
    bool freeze_prototype = false;
    bool asset_protocol = false;
};

// The window operations of the shell that the page may invoke.
namespace operation {
inline constexpr std::string_view kCurrentMonitor = "window:current_monitor";
inline constexpr std::string_view kScaleFactor = "window:scale_factor";
inline constexpr std::string_view kInnerSize = "window:inner_size";
inline constexpr std::string_view kStartDragging = "window:start_dragging";
inline constexpr std::string_view kStartResizeDragging = "window:start_resize_dragging";
inline constexpr std::string_view kListen = "event:listen";
inline constexpr std::string_view kUnlisten = "event:unlisten";
}  // namespace operation

struct AppConfig {
    std::string product_name;
    std::string version;
    // Reverse-domain form; its last label is the program file's name.
    std::string identifier;
    std::vector<WindowConfig> windows;
    SecurityConfig security;
    // By plugin name; "updater" holds {"endpoints": [one https address, or none when the build
    // has no feed], "pubkey": text, empty when the build has no key}.
    nlohmann::json plugins = nlohmann::json::object();

    // The window with this label, or none.
    const WindowConfig* window(std::string_view label) const;
    // The policy as the page carries it: script-src 'self' and the script hashes after
    // default-src.
    std::string policy_with_scripts() const;
    // Whether the page may invoke the operation: only the granted ones, only on "main", only
    // from the program's own page.
    bool permitted(std::string_view window_label, std::string_view operation, bool own_page) const;
};

// Builds the record; fails with a description when an entry is malformed (a version that is not
// a semantic version, an invalid window label, an update endpoint or key of the wrong form).
[[nodiscard]] std::expected<AppConfig, std::string> app_config_create();

}  // namespace tallyfern::app_config
