#include "phone/sync_server.hpp"

#include <openssl/crypto.h>

#include <fmt/format.h>

#include "model/text.hpp"

namespace tallyfern::phone {

std::string sync_server_base(std::string_view url) {
    std::string_view base = trim_unicode(url);
    while (!base.empty() && base.back() == '/') {
        base.remove_suffix(1);
    }
    return std::string(base);
}

bool is_secure_server_url(std::string_view base) {
    return !base.empty() && net::is_permitted_url(std::string(base), /*allow_loopback_http=*/true);
}

std::string http_status_text(std::uint16_t code) {
    std::string_view reason;
    switch (code) {
        case 100:
            reason = "Continue";
            break;
        case 101:
            reason = "Switching Protocols";
            break;
        case 102:
            reason = "Processing";
            break;
        case 103:
            reason = "Early Hints";
            break;
        case 200:
            reason = "OK";
            break;
        case 201:
            reason = "Created";
            break;
        case 202:
            reason = "Accepted";
            break;
        case 203:
            reason = "Non Authoritative Information";
            break;
        case 204:
            reason = "No Content";
            break;
        case 205:
            reason = "Reset Content";
            break;
        case 206:
            reason = "Partial Content";
            break;
        case 207:
            reason = "Multi-Status";
            break;
        case 208:
            reason = "Already Reported";
            break;
        case 226:
            reason = "IM Used";
            break;
        case 300:
            reason = "Multiple Choices";
            break;
        case 301:
            reason = "Moved Permanently";
            break;
        case 302:
            reason = "Found";
            break;
        case 303:
            reason = "See Other";
            break;
        case 304:
            reason = "Not Modified";
            break;
        case 305:
            reason = "Use Proxy";
            break;
        case 307:
            reason = "Temporary Redirect";
            break;
        case 308:
            reason = "Permanent Redirect";
            break;
        case 400:
            reason = "Bad Request";
            break;
        case 401:
            reason = "Unauthorized";
            break;
        case 402:
            reason = "Payment Required";
            break;
        case 403:
            reason = "Forbidden";
            break;
        case 404:
            reason = "Not Found";
            break;
        case 405:
            reason = "Method Not Allowed";
            break;
        case 406:
            reason = "Not Acceptable";
            break;
        case 407:
            reason = "Proxy Authentication Required";
            break;
        case 408:
            reason = "Request Timeout";
            break;
        case 409:
            reason = "Conflict";
            break;
        case 410:
            reason = "Gone";
            break;
        case 411:
            reason = "Length Required";
            break;
        case 412:
            reason = "Precondition Failed";
            break;
        case 413:
            reason = "Payload Too Large";
            break;
        case 414:
            reason = "URI Too Long";
            break;
        case 415:
            reason = "Unsupported Media Type";
            break;
        case 416:
            reason = "Range Not Satisfiable";
            break;
        case 417:
            reason = "Expectation Failed";
            break;
        case 418:
            reason = "I'm a teapot";
            break;
        case 421:
            reason = "Misdirected Request";
            break;
        case 422:
            reason = "Unprocessable Entity";
            break;
        case 423:
            reason = "Locked";
            break;
        case 424:
            reason = "Failed Dependency";
            break;
        case 426:
            reason = "Upgrade Required";
            break;
        case 428:
            reason = "Precondition Required";
            break;
        case 429:
            reason = "Too Many Requests";
            break;
        case 431:
            reason = "Request Header Fields Too Large";
            break;
        case 451:
            reason = "Unavailable For Legal Reasons";
            break;
        case 500:
            reason = "Internal Server Error";
            break;
        case 501:
            reason = "Not Implemented";
            break;
        case 502:
            reason = "Bad Gateway";
            break;
        case 503:
            reason = "Service Unavailable";
            break;
        case 504:
            reason = "Gateway Timeout";
            break;
        case 505:
            reason = "HTTP Version Not Supported";
            break;
        case 506:
            reason = "Variant Also Negotiates";
            break;
        case 507:
            reason = "Insufficient Storage";
            break;
        case 508:
            reason = "Loop Detected";
            break;
        case 510:
            reason = "Not Extended";
            break;
        case 511:
            reason = "Network Authentication Required";
            break;
        default:
            return fmt::format("{} <unknown status code>", code);
    }
    return fmt::format("{} {}", code, reason);
}

std::expected<net::HttpResponse, net::HttpError> sync_post_json(
    std::string url, std::string body, std::optional<std::string_view> bearer, bool read_error_body,
    const SyncTransport& transport) {
    net::HttpClientOptions options;
    options.user_agent.clear();
    options.connect_timeout = kSyncRequestTimeout;
    options.total_timeout = kSyncRequestTimeout;
    options.max_body_bytes = kMaxAnswerBytes;
    options.read_error_bodies = read_error_body;
    options.allow_loopback_http = true;
    options.ca_file = transport.ca_file;
    options.proxy = transport.proxy;
    auto client = net::HttpClient::create(std::move(options));
    if (!client) {
        return std::unexpected(std::move(client.error()));
    }
    net::HttpRequest request(net::HttpMethod::Post, std::move(url));
    request.body = std::move(body);
    request.header("Content-Type", "application/json");
    if (bearer) {
        std::string value;
        value.reserve(7 + bearer->size());  // one buffer, so no stray copy of the token is left
        value.append("Bearer ").append(*bearer);
        request.header("Authorization", std::move(value));
    }
    return client->send(request);
}

}  // namespace tallyfern::phone
