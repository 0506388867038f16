#pragma once

// Every remote address the providers reach or link to, with the vendors' defaults. Providers
// take their base URLs from here; tests build them against a loopback server instead.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tallyfern::providers {

struct ProviderHosts {
    // The ChatGPT web backend the Codex agent uses (paths below /backend-api).
    std::string chatgpt_backend = "https://chatgpt.com";
    // The ChatGPT web app, for the Codex dashboard link.
    std::string chatgpt_web = "https://chatgpt.com";
    std::string openai_status = "https://status.openai.com";
    // The claim of an OpenAI identity token that holds the ChatGPT account claims.
    std::string openai_auth_claim = "https://api.openai.com/auth";
    // The vendor's OAuth API of the Claude logins, production and staging.
    std::string claude_oauth_api = "https://api.anthropic.com";
    std::string claude_oauth_staging_api = "https://api-staging.anthropic.com";
    std::string claude_status = "https://status.anthropic.com";
    // The API-key providers: the APIs they ask and the web sites of their card links.
    std::string openrouter_api = "https://openrouter.ai";
    std::string openrouter_web = "https://openrouter.ai";
    std::string zai_global_api = "https://api.z.ai";
    std::string zai_china_api = "https://open.bigmodel.cn";
    std::string zai_web = "https://z.ai";
    std::string kimi_api = "https://api.kimi.com";
    std::string kimi_web = "https://www.kimi.com";
    std::string minimax_api = "https://api.minimax.io";
    std::string minimax_console = "https://platform.minimax.io";
    // Cursor: the API server of the Connect methods, the web service and its status page.
    std::string cursor_api = "https://api2.cursor.sh";
    std::string cursor_web = "https://cursor.com";
    std::string cursor_status = "https://status.cursor.com";
    // The GitHub API the Copilot provider asks, and the web sites of its card links.
    std::string github_api = "https://api.github.com";
    std::string github_web = "https://github.com";
    std::string github_status = "https://www.githubstatus.com";
    // The Grok CLI's chat proxy (billing, settings) and the xAI login service (token refresh).
    std::string grok_cli_api = "https://cli-chat-proxy.grok.com";
    std::string xai_auth = "https://auth.x.ai";
    // Devin: the seat-management API server (an https origin) and the web app of its links.
    std::string devin_api = "https://server.devin.ai";
    std::string devin_web = "https://app.devin.ai";
    // The Grok web application, for the card's usage link.
    std::string grok_web = "https://grok.com";
    // The OpenCode web site: the Go usage service and the dashboard link.
    std::string opencode_web = "https://opencode.ai";
    // A certificate bundle trusted in place of the system store; only the test hosts set it.
    std::optional<std::filesystem::path> ca_file;

    friend bool operator==(const ProviderHosts&, const ProviderHosts&) = default;
};

// The hosts of this process: the vendors' defaults. A build with TALLYFERN_TEST_HOSTS on reads
// them instead from the JSON file that the environment variable TALLYFERN_TEST_HOSTS names,
// once; such a build stops when the variable names a file that does not read.
const ProviderHosts& provider_hosts();

// Reads a hosts document: a JSON object whose members (camelCase names of the fields above,
// "caFile" for the bundle) replace those of `base`; an unknown member or a value that is not a
// text fails.
[[nodiscard]] std::expected<ProviderHosts, std::string> read_provider_hosts(
    std::string_view text, ProviderHosts base = {});

}  // namespace tallyfern::providers
