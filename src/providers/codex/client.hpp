#pragma once

// The Codex HTTP client: the usage, reset-credit list and consume requests against the ChatGPT
// web backend, each sent with a login's bearer token.

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "model/provider_error_enums.hpp"
#include "net/http_client.hpp"
#include "providers/hosts.hpp"

namespace tallyfern::providers::codex {

// An answer of the backend.
struct CodexResponse {
    std::uint16_t status = 0;
    nlohmann::json body;  // null when the body is not JSON
    // Lower-case names; only values of tab and 0x20..0x7E; the last of a repeated name wins.
    std::map<std::string, std::string> headers;
};

// What a client is built from: the process-wide hosts and the Codex time limits unless a test
// gives its own.
struct CodexClientSettings {
    ProviderHosts hosts = provider_hosts();
    std::chrono::milliseconds connect_timeout{8'000};
    std::chrono::milliseconds total_timeout{15'000};
    std::size_t max_body_bytes = std::size_t{4} << 20;
    net::ProxyMode proxy = net::ProxyMode::FromEnvironment;
};

class CodexClient {
  public:
    CodexClient(net::HttpClient http, const ProviderHosts& hosts);

    const std::string& usage_url() const { return usage_url_; }
    const std::string& reset_credits_url() const { return reset_credits_url_; }
    const std::string& consume_url() const { return consume_url_; }
    const net::HttpClient& http() const { return http_; }

  private:
    net::HttpClient http_;
    std::string usage_url_;
    std::string reset_credits_url_;
    std::string consume_url_;
};

// ConnectionFailed when the HTTP client cannot be built.
[[nodiscard]] std::expected<CodexClient, CodexError> codex_client_new(
    const CodexClientSettings& settings = {});

// GET of the usage address. ConnectionFailed without an answer; InvalidResponse when the body
// cannot be read, or is not JSON in a 2xx answer.
[[nodiscard]] std::expected<CodexResponse, CodexError> codex_request_usage(
    const CodexClient& client, std::string_view access_token,
    const std::optional<std::string>& account_id);

// GET of the reset-credit list address, with the same failures.
[[nodiscard]] std::expected<CodexResponse, CodexError> codex_request_reset_credits(
    const CodexClient& client, std::string_view access_token,
    const std::optional<std::string>& account_id);

// POST of {"credit_id": ..., "redeem_request_id": ...} to the consume address; every answer is
// returned, a failure only when none arrived or its body could not be read.
[[nodiscard]] std::expected<CodexResponse, CodexError> codex_consume_reset_credit(
    const CodexClient& client, std::string_view access_token,
    const std::optional<std::string>& account_id, std::string_view credit_id,
    std::string_view redeem_request_id);

}  // namespace tallyfern::providers::codex
