#include "providers/hosts.hpp"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#ifdef TALLYFERN_TEST_HOSTS
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#endif

namespace tallyfern::providers {

namespace {

constexpr std::array<std::pair<std::string_view, std::string ProviderHosts::*>, 28> kFields = {{
    {"chatgptBackend", &ProviderHosts::chatgpt_backend},
    {"chatgptWeb", &ProviderHosts::chatgpt_web},
    {"openaiStatus", &ProviderHosts::openai_status},
    {"openaiAuthClaim", &ProviderHosts::openai_auth_claim},
    {"claudeOauthApi", &ProviderHosts::claude_oauth_api},
    {"claudeOauthStagingApi", &ProviderHosts::claude_oauth_staging_api},
    {"claudeStatus", &ProviderHosts::claude_status},
    {"openrouterApi", &ProviderHosts::openrouter_api},
    {"openrouterWeb", &ProviderHosts::openrouter_web},
    {"zaiGlobalApi", &ProviderHosts::zai_global_api},
    {"zaiChinaApi", &ProviderHosts::zai_china_api},
    {"zaiWeb", &ProviderHosts::zai_web},
    {"kimiApi", &ProviderHosts::kimi_api},
    {"kimiWeb", &ProviderHosts::kimi_web},
    {"githubApi", &ProviderHosts::github_api},
    {"githubWeb", &ProviderHosts::github_web},
    {"githubStatus", &ProviderHosts::github_status},
    {"minimaxApi", &ProviderHosts::minimax_api},
    {"minimaxConsole", &ProviderHosts::minimax_console},
    {"cursorApi", &ProviderHosts::cursor_api},
    {"cursorWeb", &ProviderHosts::cursor_web},
    {"cursorStatus", &ProviderHosts::cursor_status},
    {"grokCliApi", &ProviderHosts::grok_cli_api},
    {"xaiAuth", &ProviderHosts::xai_auth},
    {"devinApi", &ProviderHosts::devin_api},
    {"devinWeb", &ProviderHosts::devin_web},
    {"grokWeb", &ProviderHosts::grok_web},
    {"opencodeWeb", &ProviderHosts::opencode_web},
}};

#ifdef TALLYFERN_TEST_HOSTS
ProviderHosts load_test_hosts() {
    const char* file = std::getenv("TALLYFERN_TEST_HOSTS");
    if (file == nullptr || *file == '\0') {
        return {};
    }
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in) {
        std::fprintf(stderr, "TALLYFERN_TEST_HOSTS: %s could not be read\n", file);
        std::abort();
    }
    auto hosts = read_provider_hosts(text.str());
    if (!hosts) {
        std::fprintf(stderr, "TALLYFERN_TEST_HOSTS: %s\n", hosts.error().c_str());
        std::abort();
    }
    return std::move(*hosts);
}
#endif

}  // namespace

const ProviderHosts& provider_hosts() {
#ifdef TALLYFERN_TEST_HOSTS
    static const ProviderHosts hosts = load_test_hosts();
#else
    static const ProviderHosts hosts;
#endif
    return hosts;
}

std::expected<ProviderHosts, std::string> read_provider_hosts(std::string_view text,
                                                              ProviderHosts base) {
    const auto document = nlohmann::json::parse(text, nullptr, false);
    if (!document.is_object()) {
        return std::unexpected("the hosts document is not a JSON object");
    }
    for (const auto& [key, value] : document.items()) {
        if (!value.is_string()) {
            return std::unexpected("the hosts member " + key + " is not a text");
        }
        if (key == "caFile") {
            base.ca_file = std::filesystem::path(value.get<std::string>());
            continue;
        }
        bool known = false;
        for (const auto& [name, field] : kFields) {
            if (name == key) {
                base.*field = value.get<std::string>();
                known = true;
            }
        }
        if (!known) {
            return std::unexpected("the hosts member " + key + " is unknown");
        }
    }
    return base;
}

}  // namespace tallyfern::providers
