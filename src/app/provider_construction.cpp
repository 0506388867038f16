#include "app/provider_construction.hpp"

#include <system_error>

#include "log/log.hpp"

namespace tallyfern::app {

ProviderConstructors builtin_provider_constructors() {
    // Each provider adds its constructor here as it lands.
    return {};
}

std::filesystem::path antigravity_obsolete_token_cache_path(
    const std::filesystem::path& data_directory) {
    return data_directory / "antigravity" / "auth.json";
}

void antigravity_remove_obsolete_token_cache(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::remove(path, error);
    if (error) {
        log::log_warn("plugin:antigravity", "could not remove the obsolete token cache");
    }
}

std::expected<ProviderList, std::string> construct_providers(
    const ProviderConstructors& constructors, const ProviderDeps& deps) {
    ProviderList list;
    for (const std::string_view id : providers::kProviderConstructionOrder) {
        if (id == "antigravity") {
            antigravity_remove_obsolete_token_cache(
                antigravity_obsolete_token_cache_path(deps.data_directory));
        }
        const auto found = constructors.find(id);
        if (found == constructors.end() || !found->second) {
            continue;
        }
        auto made = found->second(deps);
        if (!made) {
            return std::unexpected(std::move(made.error()));
        }
        for (auto& provider : *made) {
            list.push_back(std::move(provider));
        }
    }
    return list;
}

}  // namespace tallyfern::app
