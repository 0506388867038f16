#pragma once

// The OAuth usage request with a login's access token: the shared client for https addresses,
// a dedicated one for loopback http (no proxy, "localhost" pinned to the loopback addresses).

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "model/provider_error_enums.hpp"
#include "net/http_client.hpp"
#include "platform/clock.hpp"
#include "providers/claude/usage_url.hpp"
#include "providers/hosts.hpp"

namespace tallyfern::providers::claude {

// What the shared client is built from: the hosts table's trust and the 15 s limit unless a
// test gives its own.
struct ClaudeClientSettings {
    std::optional<std::filesystem::path> ca_file = provider_hosts().ca_file;
    std::chrono::milliseconds total_timeout{15'000};
    net::ProxyMode proxy = net::ProxyMode::FromEnvironment;
};

// The blocking client shared by the Claude providers, with its whole-request time limit.
struct ClaudeHttpClient {
    net::HttpClient http;
    std::chrono::milliseconds total_timeout;
};

// ConnectionFailed when the HTTP client cannot be built.
[[nodiscard]] std::expected<ClaudeHttpClient, ClaudeError> claude_http_client_new(
    const ClaudeClientSettings& settings = {});

struct ClaudeUsageResponse {
    std::uint16_t status = 0;
    std::optional<std::uint64_t> retry_after_seconds;
    nlohmann::json body;  // the parsed body of a 2xx answer; null for any other status
};

// GET of the usage address with the bearer token (trimmed). ConnectionFailed without an answer
// (a token that cannot travel in a header included: nothing is sent); InvalidResponse when a
// 2xx body does not read as JSON. `clock` dates the Retry-After header.
[[nodiscard]] std::expected<ClaudeUsageResponse, ClaudeError> claude_request_usage(
    const ClaudeHttpClient& client, std::string_view access_token, const ClaudeUsageUrl& url,
    const platform::Clock& clock = platform::SystemClock());

}  // namespace tallyfern::providers::claude
