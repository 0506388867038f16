#pragma once

// The OpenCode Go subscription: its API key, the one usage request and the three windows of the
// answer.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/provider_error_enums.hpp"
#include "model/snapshot.hpp"
#include "net/http_client.hpp"
#include "providers/hosts.hpp"
#include "providers/opencode/locations.hpp"

namespace tallyfern::providers::opencode {

struct OpenCodeGoClient {
    std::string usage_url;  // {opencode web}/zen/go/v1/usage
    net::HttpClient http_client;
};

struct GoUsageResponse {
    std::uint16_t status = 0;
    nlohmann::json body;  // null when unreadable or not JSON
};

// A key, wiped when destroyed.
class GoKey {
  public:
    explicit GoKey(std::string text) : text_(std::move(text)) {}
    ~GoKey();
    GoKey(GoKey&& other) noexcept : text_(std::move(other.text_)) { other.text_.clear(); }
    GoKey& operator=(GoKey&&) = delete;
    GoKey(const GoKey&) = delete;
    GoKey& operator=(const GoKey&) = delete;
    const std::string& text() const { return text_; }

  private:
    std::string text_;
};

// The key of the login file auth.json in the data directory; nothing without one;
// LoginUnreadable when the file exists but does not read as a JSON object.
[[nodiscard]] std::expected<std::optional<GoKey>, OpenCodeError> read_opencode_auth(
    const OpenCodeLocations& locations);
// The environment key (trimmed, when not blank), else the login file's.
[[nodiscard]] std::expected<std::optional<GoKey>, OpenCodeError> opencode_go_key(
    const std::optional<std::string>& environment_key, const OpenCodeLocations& locations);

[[nodiscard]] std::expected<OpenCodeGoClient, OpenCodeError> opencode_go_usage_request(
    const ProviderHosts& hosts = provider_hosts());
// One GET of the usage; Network on a transport failure (the status is not judged here). A key
// holding a control character is refused as LoginInvalid before anything is sent.
[[nodiscard]] std::expected<GoUsageResponse, OpenCodeError> opencode_go_send(
    const OpenCodeGoClient& client, const GoKey& key);
// The session, weekly and monthly windows of an answer.
[[nodiscard]] std::expected<std::vector<QuotaWindow>, OpenCodeError> opencode_go_map_usage(
    const GoUsageResponse& response);
[[nodiscard]] std::expected<QuotaWindow, OpenCodeError> opencode_go_window(
    const nlohmann::json& value, std::string_view id, std::string_view label,
    std::uint64_t period_seconds);

}  // namespace tallyfern::providers::opencode
