#pragma once

// Where the Claude logins come from and which OAuth API they belong to: the environment the
// Claude CLI honours, the credential store it keeps its item in, and the vendor's API bases.

#include <string>
#include <string_view>
#include <vector>

#include "platform/credential_store.hpp"
#include "providers/hosts.hpp"
#include "providers/provider_environment.hpp"

namespace tallyfern::providers::claude {

// The process-wide environment, the system credential store and the hosts table unless a test
// gives its own.
struct ClaudeAuthSettings {
    const ProviderEnvironment* environment = &process_provider_environment();
    const platform::CredentialStore* credential_store = &claude_system_credential_store();
    std::string production_api = provider_hosts().claude_oauth_api;
    std::string staging_api = provider_hosts().claude_oauth_staging_api;

    // The credential store of this platform, made on first use.
    static const platform::CredentialStore& claude_system_credential_store();
};

// The OAuth API the logins belong to. The base is not checked here; the usage address is.
struct ClaudeOAuthEndpoint {
    std::string api_base;
    // Empty in production, else "-custom-oauth", "-local-oauth" or "-staging-oauth".
    std::string credential_suffix;

    friend bool operator==(const ClaudeOAuthEndpoint&, const ClaudeOAuthEndpoint&) = default;
};

// CLAUDE_CODE_CUSTOM_OAUTH_URL first; then, for USER_TYPE "ant", the local switch (with
// CLAUDE_LOCAL_OAUTH_API_BASE or http://localhost:8000) and the staging switch; else production.
ClaudeOAuthEndpoint claude_oauth_endpoint_variant(const ClaudeAuthSettings& settings = {});

// "Claude Code" + the variant's suffix + "-credentials".
std::string claude_default_credential_service(const ClaudeAuthSettings& settings = {});

// The service name of the item of a configuration folder: the default service name, "-" and the
// first 8 hexadecimal digits of the SHA-256 of the folder text with backslashes made slashes.
std::string claude_credential_name(std::string_view folder_text,
                                   const ClaudeAuthSettings& settings = {});

// The accounts an item is looked up under: USER (else USERNAME) trimmed, then the empty
// account; only the empty account when neither is set.
std::vector<std::string> claude_credential_accounts(const ClaudeAuthSettings& settings = {});

}  // namespace tallyfern::providers::claude
