#include "app/provider_construction.hpp"

#include "model/provider_error_enums.hpp"
#include "providers/antigravity/provider.hpp"
#include "providers/claude/mod.hpp"
#include "providers/codex/mod.hpp"
#include "providers/copilot/provider.hpp"
#include "providers/cursor/provider.hpp"
#include "providers/devin/provider.hpp"
#include "providers/grok/provider.hpp"
#include "providers/kimi/provider.hpp"
#include "providers/minimax/provider.hpp"
#include "providers/opencode/provider.hpp"
#include "providers/openrouter/provider.hpp"
#include "providers/zai/provider.hpp"

namespace tallyfern::app {

namespace {

// A constructor that may fail with a ProviderError, as one list entry or its message.
template <class Made>
std::expected<ProviderList, std::string> one_provider(Made made) {
    if (!made) {
        return std::unexpected(std::move(made.error().message));
    }
    return ProviderList{std::move(*made)};
}

}  // namespace

ProviderConstructors builtin_provider_constructors() {
    // The providers this program is built with; each one that lands adds its entry.
    return {
        {"claude",
         [](const ProviderDeps& deps) -> std::expected<ProviderList, std::string> {
             auto made = providers::claude::claude_register_providers(deps.storage, deps.pricing);
             if (!made) {
                 return std::unexpected(claude_error_message(made.error()));
             }
             return ProviderList(made->begin(), made->end());
         }},
        {"codex",
         [](const ProviderDeps& deps) -> std::expected<ProviderList, std::string> {
             auto made = providers::codex::new_codex_provider(deps.storage, deps.pricing);
             if (!made) {
                 return std::unexpected(codex_error_message(made.error()));
             }
             return ProviderList{std::move(*made)};
         }},
        {"cursor",
         [](const ProviderDeps& deps) {
             return one_provider(providers::cursor::cursor_provider_new(deps.pricing));
         }},
        {"antigravity",
         [](const ProviderDeps&) -> std::expected<ProviderList, std::string> {
             return ProviderList{std::make_shared<providers::antigravity::AntigravityProvider>()};
         }},
        {"grok",
         [](const ProviderDeps& deps) {
             return one_provider(providers::grok::grok_provider_new(deps.storage, deps.pricing));
         }},
        {"copilot",
         [](const ProviderDeps&) {
             return one_provider(providers::copilot::new_copilot_provider());
         }},
        {"devin",
         [](const ProviderDeps&) { return one_provider(providers::devin::new_devin_provider()); }},
        {"openrouter",
         [](const ProviderDeps&) {
             return one_provider(providers::openrouter::new_openrouter_provider());
         }},
        {"zai",
         [](const ProviderDeps&) -> std::expected<ProviderList, std::string> {
             return ProviderList{providers::zai::new_zai_provider()};
         }},
        {"kimi",
         [](const ProviderDeps&) { return one_provider(providers::kimi::new_kimi_provider()); }},
        {"minimax",
         [](const ProviderDeps&) {
             return one_provider(providers::minimax::new_minimax_provider());
         }},
        {"opencode",
         [](const ProviderDeps& deps) -> std::expected<ProviderList, std::string> {
             return ProviderList{providers::opencode::opencode_provider_new(deps.pricing)};
         }},
    };
}

std::filesystem::path antigravity_obsolete_token_cache_path(
    const std::filesystem::path& data_directory) {
    return data_directory / "antigravity" / "auth.json";
}

std::expected<ProviderList, std::string> construct_providers(
    const ProviderConstructors& constructors, const ProviderDeps& deps) {
    ProviderList list;
    for (const std::string_view id : providers::kProviderConstructionOrder) {
        if (id == "antigravity") {
            providers::antigravity::antigravity_remove_obsolete_token_cache(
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
