#include "providers/claude/endpoint.hpp"

#include <algorithm>
#include <memory>

#include "providers/provider_helpers.hpp"

namespace tallyfern::providers::claude {

namespace {

constexpr std::string_view kLocalDefaultBase = "http://localhost:8000";

}  // namespace

const platform::CredentialStore& ClaudeAuthSettings::claude_system_credential_store() {
    static const std::unique_ptr<platform::CredentialStore> store =
        platform::system_credential_store();
    return *store;
}

ClaudeOAuthEndpoint claude_oauth_endpoint_variant(const ClaudeAuthSettings& settings) {
    const auto& environment = *settings.environment;
    if (auto custom = environment.provider_env_var("CLAUDE_CODE_CUSTOM_OAUTH_URL")) {
        return {std::move(*custom), "-custom-oauth"};
    }
    const bool ant = environment.provider_env_var("USER_TYPE") == "ant";
    if (ant && environment.env_flag_enabled("USE_LOCAL_OAUTH")) {
        auto base = environment.provider_env_var("CLAUDE_LOCAL_OAUTH_API_BASE");
        return {base ? std::move(*base) : std::string(kLocalDefaultBase), "-local-oauth"};
    }
    if (ant && environment.env_flag_enabled("USE_STAGING_OAUTH")) {
        return {settings.staging_api, "-staging-oauth"};
    }
    return {settings.production_api, ""};
}

std::string claude_default_credential_service(const ClaudeAuthSettings& settings) {
    return "Claude Code" + claude_oauth_endpoint_variant(settings).credential_suffix +
           "-credentials";
}

std::string claude_credential_name(std::string_view folder_text,
                                   const ClaudeAuthSettings& settings) {
    std::string folder(folder_text);
    std::replace(folder.begin(), folder.end(), '\\', '/');
    return claude_default_credential_service(settings) + "-" + sha256_hex(folder).substr(0, 8);
}

std::vector<std::string> claude_credential_accounts(const ClaudeAuthSettings& settings) {
    const auto& environment = *settings.environment;
    auto name = environment.env_var_trimmed("USER");
    if (!name) {
        name = environment.env_var_trimmed("USERNAME");
    }
    if (!name) {
        return {""};
    }
    return {std::move(*name), ""};
}

}  // namespace tallyfern::providers::claude
