#pragma once

// The GitHub API client of the Copilot provider and its requests.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "model/provider_error_enums.hpp"
#include "net/http_client.hpp"
#include "providers/hosts.hpp"

namespace tallyfern::providers::copilot {

struct CopilotClientSettings {
    ProviderHosts hosts = provider_hosts();
    std::chrono::milliseconds connect_timeout{8'000};
    std::chrono::milliseconds total_timeout{15'000};
    net::ProxyMode proxy = net::ProxyMode::FromEnvironment;
};

struct CopilotClient {
    net::HttpClient http;
    std::string user_url;  // {api}/copilot_internal/user
    std::string orgs_url;  // {api}/user/orgs?per_page=100
    std::string api_base;  // {api}/
    std::chrono::milliseconds total_timeout{15'000};
};

// The body as JSON (null when it is not JSON) and the status.
struct CopilotResponse {
    nlohmann::json body;
    std::uint16_t status = 0;
};

enum class GetFailure : std::uint8_t { Transport, Body };

// Network when the HTTP client cannot be built, Unavailable when a URL does not parse.
[[nodiscard]] std::expected<CopilotClient, CopilotError> copilot_client_new(
    const CopilotClientSettings& settings = {});

// The user record request with the editor headers; Network or Unavailable.
[[nodiscard]] std::expected<CopilotResponse, CopilotError> copilot_user_request(
    const CopilotClient& client, std::string_view token);

// A GitHub API GET with the given time limit, logged under the request name.
[[nodiscard]] std::expected<CopilotResponse, GetFailure> copilot_github_get(
    const CopilotClient& client, const std::string& url, std::string_view token,
    std::string_view request_name, std::chrono::milliseconds time_limit);

// The billing summary URL of an organization, the login escaped as a path segment.
std::optional<std::string> copilot_org_billing_url(const CopilotClient& client,
                                                   std::string_view login);

}  // namespace tallyfern::providers::copilot
