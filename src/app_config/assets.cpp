#include "app_config/assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <utility>

#include "app_config/embedded_assets.hpp"

namespace tallyfern::app_config {

std::string_view content_type_for(std::string_view key) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> types{{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".css", "text/css"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".json", "application/json"},
        {".woff2", "font/woff2"},
        {".ico", "image/x-icon"},
    }};
    const auto slash = key.rfind('/');
    const auto dot = key.rfind('.');
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        const auto extension = key.substr(dot);
        for (const auto& [known, type] : types) {
            if (extension == known) {
                return type;
            }
        }
    }
    return "application/octet-stream";
}

std::optional<Asset> lookup_asset(std::string_view key) {
    for (const auto& entry : embedded_assets()) {
        if (entry.key != key) {
            continue;
        }
        Asset asset{std::string(entry.size, '\0'), content_type_for(key)};
        std::size_t size = asset.bytes.size();
        const auto result =
            BrotliDecoderDecompress(entry.compressed.size(), entry.compressed.data(), &size,
                                    reinterpret_cast<std::uint8_t*>(asset.bytes.data()));
        // The table is made by the build; a stream that does not decode to its recorded size is
        // served as missing rather than as a truncated file.
        if (result != BROTLI_DECODER_RESULT_SUCCESS || size != entry.size) {
            return std::nullopt;
        }
        return asset;
    }
    return std::nullopt;
}

}  // namespace tallyfern::app_config
