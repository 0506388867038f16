#include "providers/codex/client.hpp"

#include <fmt/format.h>

#include "log/log.hpp"
#include "model/text.hpp"

namespace tallyfern::providers::codex {

namespace {

constexpr std::string_view kUserAgent = "Tallyfern/0.6.2";

struct RequestKind {
    net::HttpMethod method;
    bool beta_headers;
    bool json_required;  // a 2xx answer must carry JSON
    std::string_view transport_text;
    std::string_view status_template;
};

constexpr RequestKind kUsage{net::HttpMethod::Get, false, true,
                             "codex usage request failed (transport)",
                             "codex usage HTTP {} ({}ms)"};
constexpr RequestKind kResetCredits{net::HttpMethod::Get, true, true,
                                    "codex reset-credit request failed (transport)",
                                    "codex reset-credit HTTP {} ({}ms)"};
constexpr RequestKind kConsume{net::HttpMethod::Post, true, false,
                               "codex reset-credit consume failed (transport)",
                               "codex reset-credit consume HTTP {} ({}ms)"};

bool visible_ascii(std::string_view value) {
    for (char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 0x20 || byte > 0x7e)) {
            return false;
        }
    }
    return true;
}

std::expected<CodexResponse, CodexError> send(const CodexClient& client, const RequestKind& kind,
                                              const std::string& url, std::string_view access_token,
                                              const std::optional<std::string>& account_id,
                                              std::string body = {}) {
    const auto started = std::chrono::steady_clock::now();
    net::HttpRequest request(kind.method, url);
    request.header("Authorization", "Bearer " + std::string(access_token));
    request.header("Accept", "application/json");
    if (kind.beta_headers) {
        request.header("OpenAI-Beta", "codex-1").header("originator", "Codex Desktop");
    }
    if (account_id && !account_id->empty()) {
        request.header("ChatGPT-Account-Id", *account_id);
    }
    if (kind.method == net::HttpMethod::Post) {
        request.header("Content-Type", "application/json");
        request.body = std::move(body);
    }
    auto answer = client.http().send(request);
    if (!answer && answer.error().failure == net::HttpFailure::NoResponse) {
        log::log_write(log::Level::Warn, "http", kind.transport_text);
        return std::unexpected(CodexError::ConnectionFailed);
    }
    if (log::log_enabled(log::Level::Debug)) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        const std::uint16_t status = answer ? answer->status : answer.error().status;
        log::log_write(log::Level::Debug, "http",
                       fmt::format(fmt::runtime(kind.status_template), status, elapsed.count()));
    }
    if (!answer) {
        return std::unexpected(CodexError::InvalidResponse);  // the body could not be read
    }
    CodexResponse response;
    response.status = answer->status;
    for (const auto& header : answer->headers) {
        if (visible_ascii(header.value)) {
            response.headers[ascii_lowercase(header.name)] = header.value;
        }
    }
    response.body = nlohmann::json::parse(answer->body, nullptr, false);
    if (response.body.is_discarded()) {
        response.body = nullptr;
    }
    if (kind.json_required && net::is_success_status(response.status) && response.body.is_null()) {
        return std::unexpected(CodexError::InvalidResponse);
    }
    return response;
}

}  // namespace

CodexClient::CodexClient(net::HttpClient http, const ProviderHosts& hosts)
    : http_(std::move(http)),
      usage_url_(hosts.chatgpt_backend + "/backend-api/wham/usage"),
      reset_credits_url_(hosts.chatgpt_backend + "/backend-api/wham/rate-limit-reset-credits"),
      consume_url_(hosts.chatgpt_backend + "/backend-api/wham/rate-limit-reset-credits/consume") {}

std::expected<CodexClient, CodexError> codex_client_new(const CodexClientSettings& settings) {
    net::HttpClientOptions options;
    options.user_agent = std::string(kUserAgent);
    options.connect_timeout = settings.connect_timeout;
    options.total_timeout = settings.total_timeout;
    options.max_body_bytes = settings.max_body_bytes;
    options.read_error_bodies = true;  // error answers reach the callers with their bodies
    options.ca_file = settings.hosts.ca_file;
    options.proxy = settings.proxy;
    auto http = net::HttpClient::create(std::move(options));
    if (!http) {
        return std::unexpected(CodexError::ConnectionFailed);
    }
    return CodexClient(std::move(*http), settings.hosts);
}

std::expected<CodexResponse, CodexError> codex_request_usage(
    const CodexClient& client, std::string_view access_token,
    const std::optional<std::string>& account_id) {
    return send(client, kUsage, client.usage_url(), access_token, account_id);
}

std::expected<CodexResponse, CodexError> codex_request_reset_credits(
    const CodexClient& client, std::string_view access_token,
    const std::optional<std::string>& account_id) {
    return send(client, kResetCredits, client.reset_credits_url(), access_token, account_id);
}

std::expected<CodexResponse, CodexError> codex_consume_reset_credit(
    const CodexClient& client, std::string_view access_token,
    const std::optional<std::string>& account_id, std::string_view credit_id,
    std::string_view redeem_request_id) {
    nlohmann::ordered_json body;
    body["credit_id"] = std::string(credit_id);
    body["redeem_request_id"] = std::string(redeem_request_id);
    return send(client, kConsume, client.consume_url(), access_token, account_id,
                body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace tallyfern::providers::codex
