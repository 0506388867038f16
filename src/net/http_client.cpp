#include "net/http_client.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <openssl/crypto.h>

#include <charconv>
#include <cstring>
#include <memory>
#include <mutex>

#include "model/text.hpp"
#include "platform/secret_text.hpp"

namespace tallyfern::net {

namespace {

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

HttpError no_response(std::string detail) {
    return HttpError{HttpFailure::NoResponse, std::move(detail)};
}

// A header list whose strings are wiped before they are freed.
struct HeaderList {
    curl_slist* list = nullptr;
    HeaderList() = default;
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;
    ~HeaderList() {
        for (curl_slist* node = list; node != nullptr; node = node->next) {
            OPENSSL_cleanse(node->data, std::strlen(node->data));
        }
        curl_slist_free_all(list);
    }
    bool append(const std::string& line) {
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (next == nullptr) {
            return false;
        }
        list = next;
        return true;
    }
};

struct EasyDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

struct Transfer {
    const HttpClientOptions* options = nullptr;
    const BodySink* sink = nullptr;
    std::size_t streamed = 0;
    HttpResponse response;
    bool headers_done = false;
    bool dropped = false;
    bool too_large = false;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    const std::string_view line(data, bytes);
    if (line.starts_with("HTTP/")) {
        // A new answer starts (after an interim 1xx one): only the last one's headers count.
        transfer->response.headers.clear();
        transfer->headers_done = false;
        const std::size_t space = line.find(' ');
        std::uint16_t status = 0;
        if (space != std::string_view::npos && line.size() >= space + 4) {
            for (std::size_t i = space + 1; i < space + 4; ++i) {
                if (line[i] < '0' || line[i] > '9') {
                    status = 0;
                    break;
                }
                status = static_cast<std::uint16_t>(status * 10 + (line[i] - '0'));
            }
        }
        transfer->response.status = status;
        return bytes;
    }
    if (line == "\r\n" || line == "\n") {
        transfer->headers_done = transfer->response.status >= 200;
        return bytes;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        return bytes;  // a folded continuation line or noise: not kept
    }
    transfer->response.headers.push_back(
        {std::string(line.substr(0, colon)), std::string(trim_blanks(line.substr(colon + 1)))});
    return bytes;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    if (!is_success_status(transfer->response.status) && !transfer->options->read_error_bodies) {
        transfer->dropped = true;
        return 0;  // stops the transfer: the body is not wanted
    }
    if (transfer->sink != nullptr && is_success_status(transfer->response.status)) {
        if (transfer->streamed == 0) {
            const auto declared = transfer->response.content_length();
            if (declared && *declared > transfer->options->max_body_bytes) {
                transfer->too_large = true;
                return 0;
            }
        }
        if (transfer->streamed + bytes > transfer->options->max_body_bytes) {
            transfer->too_large = true;
            return 0;
        }
        transfer->streamed += bytes;
        try {
            return (*transfer->sink)(std::string_view(data, bytes), transfer->response) ? bytes : 0;
        } catch (...) {
            return 0;  // nothing may unwind through libcurl
        }
    }
    if (transfer->response.body.size() + bytes > transfer->options->max_body_bytes) {
        transfer->too_large = true;
        return 0;
    }
    transfer->response.body.append(data, bytes);
    return bytes;
}

// localhost, ::1 and the whole 127.0.0.0/8 block (libcurl writes IPv4 hosts as dotted quads).
bool is_loopback_host(std::string_view host) {
    in_addr v4{};
    return host == "[::1]" || ascii_iequals(host, "localhost") ||
           (inet_pton(AF_INET, std::string(host).c_str(), &v4) == 1 &&
            (ntohl(v4.s_addr) >> 24) == 127);
}

// Checks the URL before anything is sent: https, or http to the loopback host when allowed.
std::expected<void, HttpError> check_url(const std::string& url, bool allow_loopback_http) {
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed) {
        return std::unexpected(no_response("the URL could not be parsed"));
    }
    if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        return std::unexpected(no_response("the URL is not valid"));
    }
    char* scheme = nullptr;
    char* host = nullptr;
    const bool read = curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                      curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK;
    const std::string scheme_text = scheme != nullptr ? scheme : "";
    const std::string host_text = host != nullptr ? host : "";
    curl_free(scheme);
    curl_free(host);
    if (!read) {
        return std::unexpected(no_response("the URL is not valid"));
    }
    if (scheme_text == "https") {
        return {};
    }
    if (scheme_text == "http" && allow_loopback_http && is_loopback_host(host_text)) {
        return {};
    }
    return std::unexpected(no_response("only https URLs are allowed"));
}

class Easy {
  public:
    explicit Easy(CURL* curl) : curl_(curl) {}
    CURL* get() const { return curl_.get(); }
    // Every option is checked: a refused one fails the request.
    template <class T>
    bool set(CURLoption option, T value) {
        return curl_easy_setopt(curl_.get(), option, value) == CURLE_OK;
    }

  private:
    std::unique_ptr<CURL, EasyDeleter> curl_;
};

}  // namespace

HttpRequest::~HttpRequest() {
    for (auto& header : headers) {
        platform::wipe_text(header.value);
    }
    platform::wipe_text(body);
    platform::wipe_text(url);
}

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
    std::optional<std::string_view> found;
    for (const auto& header : headers) {
        if (ascii_iequals(header.name, name)) {
            found = header.value;
        }
    }
    return found;
}

bool is_permitted_url(const std::string& url, bool allow_loopback_http) {
    return check_url(url, allow_loopback_http).has_value();
}

std::optional<std::uint64_t> HttpResponse::content_length() const {
    const auto value = header("Content-Length");
    if (!value || value->empty()) {
        return std::nullopt;
    }
    std::uint64_t out = 0;
    const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), out);
    if (ec != std::errc() || end != value->data() + value->size()) {
        return std::nullopt;
    }
    return out;
}

bool is_header_name(std::string_view name) {
    if (name.empty()) {
        return false;
    }
    for (char c : name) {
        const bool token = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') ||
                           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
        if (!token) {
            return false;
        }
    }
    return true;
}

bool is_sendable_header_value(std::string_view value) {
    for (char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 0x20 || byte > 0x7e)) {
            return false;
        }
    }
    return true;
}

std::expected<HttpClient, HttpError> HttpClient::create(HttpClientOptions options) {
    static std::once_flag once;
    static CURLcode init = CURLE_OK;
    std::call_once(once, [] { init = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (init != CURLE_OK) {
        return std::unexpected(no_response(curl_easy_strerror(init)));
    }
    return HttpClient(std::move(options));
}

std::expected<HttpResponse, HttpError> HttpClient::send(const HttpRequest& request) const {
    return perform(request, nullptr);
}

std::expected<HttpResponse, HttpError> HttpClient::send_streaming(const HttpRequest& request,
                                                                  const BodySink& sink) const {
    return perform(request, &sink);
}

std::expected<HttpResponse, HttpError> HttpClient::perform(const HttpRequest& request,
                                                           const BodySink* sink) const {
    if (auto checked = check_url(request.url, options_.allow_loopback_http); !checked) {
        return std::unexpected(checked.error());
    }
    HeaderList headers;
    for (const auto& header : request.headers) {
        if (!is_header_name(header.name) || !is_sendable_header_value(header.value)) {
            return std::unexpected(no_response("a request header was refused"));
        }
        // "Name;" sends an empty value, "Name:" would remove the header.
        std::string line = header.name + (header.value.empty() ? ";" : ": ") + header.value;
        const bool appended = headers.append(line);
        platform::wipe_text(line);
        if (!appended) {
            return std::unexpected(no_response("out of memory"));
        }
    }
    // libcurl adds "Expect: 100-continue" to larger bodies; an empty one keeps it out.
    if (!headers.append("Expect:")) {
        return std::unexpected(no_response("out of memory"));
    }

    Easy easy(curl_easy_init());
    if (easy.get() == nullptr) {
        return std::unexpected(no_response("the HTTP client could not be created"));
    }
    Transfer transfer;
    transfer.options = &options_;
    transfer.sink = sink;
    char error_text[CURL_ERROR_SIZE] = {};
    const char* protocols = options_.allow_loopback_http ? "http,https" : "https";
    HeaderList resolve;
    for (const auto& entry : options_.resolve) {
        if (!resolve.append(entry)) {
            return std::unexpected(no_response("out of memory"));
        }
    }
    bool ok =
        easy.set(CURLOPT_ERRORBUFFER, error_text) && easy.set(CURLOPT_URL, request.url.c_str()) &&
        easy.set(CURLOPT_PROTOCOLS_STR, protocols) &&
        easy.set(CURLOPT_REDIR_PROTOCOLS_STR, "https") && easy.set(CURLOPT_FOLLOWLOCATION, 0L) &&
        easy.set(CURLOPT_VERBOSE, 0L) && easy.set(CURLOPT_NOSIGNAL, 1L) &&
        easy.set(CURLOPT_SSL_VERIFYPEER, 1L) && easy.set(CURLOPT_SSL_VERIFYHOST, 2L) &&
        easy.set(CURLOPT_USERAGENT, options_.user_agent.c_str()) &&
        easy.set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count())) &&
        easy.set(CURLOPT_TIMEOUT_MS, static_cast<long>(options_.total_timeout.count())) &&
        easy.set(CURLOPT_HTTPHEADER, headers.list) && easy.set(CURLOPT_HEADERFUNCTION, on_header) &&
        easy.set(CURLOPT_HEADERDATA, &transfer) && easy.set(CURLOPT_WRITEFUNCTION, on_body) &&
        easy.set(CURLOPT_WRITEDATA, &transfer);
    const std::string ca_file = options_.ca_file ? options_.ca_file->string() : std::string();
    if (ok && options_.ca_file) {
        ok = easy.set(CURLOPT_CAINFO, ca_file.c_str()) &&
             easy.set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    if (ok && options_.low_speed_limit) {
        ok = easy.set(CURLOPT_LOW_SPEED_LIMIT,
                      static_cast<long>(options_.low_speed_limit->bytes_per_second)) &&
             easy.set(CURLOPT_LOW_SPEED_TIME,
                      static_cast<long>(options_.low_speed_limit->window.count()));
    }
    if (ok && options_.proxy == ProxyMode::None) {
        ok = easy.set(CURLOPT_PROXY, "");
    }
    if (ok && resolve.list != nullptr) {
        ok = easy.set(CURLOPT_RESOLVE, resolve.list);
    }
    if (ok && request.method == HttpMethod::Post) {
        ok = easy.set(CURLOPT_POST, 1L) &&
             easy.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size())) &&
             easy.set(CURLOPT_POSTFIELDS, request.body.data());
    } else if (ok) {
        ok = easy.set(CURLOPT_HTTPGET, 1L);
    }
    if (!ok) {
        return std::unexpected(no_response("the HTTP client refused a request option"));
    }

    const CURLcode result = curl_easy_perform(easy.get());
    // The server's own status; a proxy's answer to CONNECT does not count as an answer.
    long server_status = 0;
    if (curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &server_status) != CURLE_OK ||
        server_status == 0) {
        transfer.headers_done = false;
    }
    const bool unwanted_body = !is_success_status(transfer.response.status) &&
                               !options_.read_error_bodies && transfer.headers_done;
    if (result == CURLE_OK || (unwanted_body && result != CURLE_OPERATION_TIMEDOUT)) {
        if (unwanted_body) {
            transfer.response.body.clear();
        }
        return std::move(transfer.response);
    }
    std::string detail = error_text[0] != '\0' ? error_text : curl_easy_strerror(result);
    if (transfer.too_large) {
        return std::unexpected(HttpError{HttpFailure::BodyFailed, "the response body is too large",
                                         transfer.response.status});
    }
    if (result == CURLE_OPERATION_TIMEDOUT || !transfer.headers_done) {
        return std::unexpected(no_response(std::move(detail)));
    }
    return std::unexpected(
        HttpError{HttpFailure::BodyFailed, std::move(detail), transfer.response.status});
}

}  // namespace tallyfern::net
