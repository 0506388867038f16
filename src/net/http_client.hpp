#pragma once

// The one HTTP client of the program, on libcurl: one blocking request per call, https only
// (plain http to the loopback host only when asked), certificate checks always on, no
// redirects followed, proxies from the environment or none, a cap on the body it keeps.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallyfern::net {

struct HttpHeader {
    std::string name;
    std::string value;

    friend bool operator==(const HttpHeader&, const HttpHeader&) = default;
};

enum class HttpMethod : std::uint8_t { Get, Post };

// One request. Header values and the body are wiped when the request is destroyed, since they
// may carry tokens.
struct HttpRequest {
    HttpMethod method = HttpMethod::Get;
    std::string url;
    std::vector<HttpHeader> headers;
    std::string body;  // the body of a Post

    HttpRequest() = default;
    HttpRequest(HttpMethod m, std::string u) : method(m), url(std::move(u)) {}
    ~HttpRequest();
    HttpRequest(const HttpRequest&) = default;
    HttpRequest& operator=(const HttpRequest&) = default;
    HttpRequest(HttpRequest&&) noexcept = default;
    HttpRequest& operator=(HttpRequest&&) noexcept = default;

    HttpRequest& header(std::string name, std::string value) {
        headers.push_back({std::move(name), std::move(value)});
        return *this;
    }
};

struct HttpResponse {
    std::uint16_t status = 0;
    // The headers of the final answer in the order received, names as sent, values without the
    // surrounding blanks. Values are raw bytes: callers filter what they keep.
    std::vector<HttpHeader> headers;
    // Empty when the status is outside 200..299 and error bodies are not read.
    std::string body;

    // The value of the last header of that name (ASCII case-insensitive), if any.
    std::optional<std::string_view> header(std::string_view name) const;
    // The Content-Length when it is a decimal number that fits 64 bits.
    std::optional<std::uint64_t> content_length() const;
};

enum class HttpFailure : std::uint8_t {
    // Nothing usable arrived: the request was refused before sending, or the transport failed
    // (name resolution, connection, TLS, a time limit) before the answer's headers were in.
    NoResponse,
    // The answer's headers arrived but its body could not be read whole or exceeded the cap.
    BodyFailed,
};

struct HttpError {
    HttpFailure failure = HttpFailure::NoResponse;
    // What happened, in libcurl's words or ours; for logs and tests, never shown to the user.
    std::string detail;
    // The answer's status when its body failed; 0 without an answer.
    std::uint16_t status = 0;
};

enum class ProxyMode : std::uint8_t {
    FromEnvironment,  // https_proxy, all_proxy, no_proxy as libcurl reads them
    None,
};

// A transfer slower than this for the whole window ends as a time limit.
struct LowSpeedLimit {
    std::uint32_t bytes_per_second = 1;
    std::chrono::seconds window{60};
};

struct HttpClientOptions {
    std::string user_agent;
    std::chrono::milliseconds connect_timeout{10'000};
    // Zero sets no limit on the whole request.
    std::chrono::milliseconds total_timeout{30'000};
    std::optional<LowSpeedLimit> low_speed_limit;
    // In a streamed request, the cap on the bytes handed to the sink (a larger Content-Length
    // fails before the first of them).
    std::size_t max_body_bytes = std::size_t{4} << 20;
    // Error bodies (status outside 200..299) are dropped unread unless this is set.
    bool read_error_bodies = false;
    // Lets plain http reach 127.0.0.0/8, ::1 and localhost; every other http URL is still refused.
    bool allow_loopback_http = false;
    // A certificate bundle that replaces the system store (tests); verification stays on.
    std::optional<std::filesystem::path> ca_file;
    ProxyMode proxy = ProxyMode::FromEnvironment;
    // Fixed name resolution, libcurl's "host:port:address" entries.
    std::vector<std::string> resolve;
};

// Takes one chunk of a success answer's body as it arrives, with the answer's status and headers;
// false stops the transfer (the request then fails with BodyFailed).
using BodySink = std::function<bool(std::string_view chunk, const HttpResponse& head)>;

class HttpClient {
  public:
    // Fails only when libcurl cannot be initialised.
    [[nodiscard]] static std::expected<HttpClient, HttpError> create(HttpClientOptions options);

    // Sends the request and waits for the whole answer. Any status is an answer; a 3xx is not
    // followed. Safe to call from several threads at once (one handle per call).
    [[nodiscard]] std::expected<HttpResponse, HttpError> send(const HttpRequest& request) const;
    // The same, handing a success answer's body to `sink` chunk by chunk instead of keeping it.
    [[nodiscard]] std::expected<HttpResponse, HttpError> send_streaming(const HttpRequest& request,
                                                                        const BodySink& sink) const;

    const HttpClientOptions& options() const { return options_; }

  private:
    explicit HttpClient(HttpClientOptions options) : options_(std::move(options)) {}
    std::expected<HttpResponse, HttpError> perform(const HttpRequest& request,
                                                   const BodySink* sink) const;
    HttpClientOptions options_;
};

// Whether send() would let the URL through: a URL libcurl parses, with the scheme https, or
// http to 127.0.0.0/8, [::1] or localhost when `allow_loopback_http` is set.
bool is_permitted_url(const std::string& url, bool allow_loopback_http);

// Whether the text is an HTTP header name (an RFC 9110 token).
bool is_header_name(std::string_view name);
// Whether a header value may be sent: tab and 0x20..0x7E only (no line breaks).
bool is_sendable_header_value(std::string_view value);
// Whether a status is in 200..299.
constexpr bool is_success_status(std::uint16_t status) {
    return status >= 200 && status <= 299;
}

}  // namespace tallyfern::net
