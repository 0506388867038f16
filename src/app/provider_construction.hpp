#pragma once

// The providers of the program, constructed in the fixed order of kProviderConstructionOrder.

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pricing/service.hpp"
#include "providers/registry.hpp"
#include "storage/database.hpp"

namespace tallyfern::app {

// What the constructors may take.
struct ProviderDeps {
    storage::StorageHandle storage;
    std::shared_ptr<pricing::PricingService> pricing;
    std::filesystem::path data_directory;
};

using ProviderList = std::vector<providers::ProviderRegistry::ProviderHandle>;
// One entry of the order: the providers it yields (Claude yields one per account), or the
// construction's failure text.
using ProviderConstructor =
    std::function<std::expected<ProviderList, std::string>(const ProviderDeps&)>;
using ProviderConstructors = std::map<std::string, ProviderConstructor, std::less<>>;

// The constructors built into this program, by provider id.
ProviderConstructors builtin_provider_constructors();

// The obsolete Antigravity token cache: data directory + "antigravity" + "auth.json".
std::filesystem::path antigravity_obsolete_token_cache_path(
    const std::filesystem::path& data_directory);

// Calls the constructor of every id of kProviderConstructionOrder that has one, in that order,
// and removes the obsolete Antigravity token cache between Cursor and Antigravity. Stops at the
// first failure.
[[nodiscard]] std::expected<ProviderList, std::string> construct_providers(
    const ProviderConstructors& constructors, const ProviderDeps& deps);

}  // namespace tallyfern::app
