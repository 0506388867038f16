#pragma once

// The asset table compiled into the program: generated at build time from the built panel page
// (tools/assets), one Brotli stream per file.

#include <cstddef>
#include <span>
#include <string_view>

namespace tallyfern::app_config {

struct EmbeddedAsset {
    // The path as the page requests it ("/index.html", "/assets/…").
    std::string_view key;
    std::span<const unsigned char> compressed;
    // The size of the decompressed file.
    std::size_t size = 0;
};

// In the table's order: the page, its script, its style sheet, the mark.
std::span<const EmbeddedAsset> embedded_assets();

// The page script's SHA-256 in the policy's source form ('sha256-…', quotes included).
std::string_view embedded_script_digest();

}  // namespace tallyfern::app_config
