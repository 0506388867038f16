#include "platform/known_folders.hpp"

namespace tallyfern::platform {
namespace {

std::optional<std::filesystem::path> absolute_value(const Environment& environment,
                                                    const char* name) {
    auto value = environment.get(name);
    if (!value || value->empty()) {
        return std::nullopt;
    }
    std::filesystem::path path(*value);
    if (!path.is_absolute()) {
        return std::nullopt;
    }
    return path;
}

}  // namespace

std::optional<std::filesystem::path> XdgKnownFolders::home() const {
    return absolute_value(environment_, "HOME");
}

std::optional<std::filesystem::path> XdgKnownFolders::base(const char* variable,
                                                           const char* fallback) const {
    if (auto value = absolute_value(environment_, variable)) {
        return value;
    }
    if (auto home_folder = home()) {
        return *home_folder / fallback;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> XdgKnownFolders::roaming_app_data() const {
    return base("XDG_DATA_HOME", ".local/share");
}

std::optional<std::filesystem::path> XdgKnownFolders::local_app_data() const {
    return base("XDG_STATE_HOME", ".local/state");
}

std::optional<std::filesystem::path> XdgKnownFolders::cache() const {
    return base("XDG_CACHE_HOME", ".cache");
}

std::optional<std::filesystem::path> XdgKnownFolders::config() const {
    return base("XDG_CONFIG_HOME", ".config");
}

std::unique_ptr<KnownFolders> system_known_folders() {
    static const ProcessEnvironment environment;
    return std::make_unique<XdgKnownFolders>(environment);
}

}  // namespace tallyfern::platform
