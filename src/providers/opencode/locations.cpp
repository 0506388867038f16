#include "providers/opencode/locations.hpp"

#include <string>
#include <string_view>

#include "model/text.hpp"
#include "model/utf8.hpp"

namespace tallyfern::providers::opencode {
namespace {

namespace fs = std::filesystem;

// A set, valid-Unicode, non-blank value, trimmed.
std::optional<std::string> usable(const platform::Environment& environment, std::string_view name) {
    auto value = environment.get(name);
    if (!value || !utf8::is_valid(*value)) {
        return std::nullopt;
    }
    const std::string_view trimmed = trim_unicode(*value);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return std::string(trimmed);
}

fs::path expand_home(const std::string& value, const fs::path& home) {
    if (value == "~") {
        return home;
    }
    if (value.size() >= 2 && value[0] == '~' && (value[1] == '/' || value[1] == '\\')) {
        return home / value.substr(2);
    }
    return fs::path(value);
}

}  // namespace

OpenCodeLocations opencode_data_dir(const platform::Environment& environment) {
    fs::path home;
    if (auto h = environment.get("HOME")) {
        home = *h;
    } else if (auto profile = environment.get("USERPROFILE")) {
        home = *profile;
    }
    OpenCodeLocations locations;
    if (auto dir = usable(environment, "OPENCODE_DATA_DIR")) {
        locations.data_dir = expand_home(*dir, home);
    } else if (auto xdg = usable(environment, "XDG_DATA_HOME")) {
        locations.data_dir = expand_home(*xdg, home) / "opencode";
    } else {
        locations.data_dir = home / ".local" / "share" / "opencode";
    }
    if (auto db = environment.get("OPENCODE_DB"); db && !db->empty()) {
        locations.database_override = fs::path(*db);
    }
    return locations;
}

}  // namespace tallyfern::providers::opencode
