#pragma once

// Serving the embedded web files: a request path to the decompressed bytes and their type.

#include <optional>
#include <string>
#include <string_view>

namespace tallyfern::app_config {

struct Asset {
    std::string bytes;
    std::string_view content_type;
};

// The content type of a path's extension ("text/javascript" for scripts); other extensions are
// "application/octet-stream".
std::string_view content_type_for(std::string_view key);

// The file under this key (a path beginning with "/"), decompressed; nothing for an unknown key.
std::optional<Asset> lookup_asset(std::string_view key);

}  // namespace tallyfern::app_config
