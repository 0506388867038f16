#include "providers/claude/usage_url.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>
#include <cstring>
#include <memory>

#include <curl/curl.h>

#include "model/text.hpp"

namespace tallyfern::providers::claude {

namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

// A part of the URL; nothing when the URL has none.
std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned int flags = 0) {
    char* text = nullptr;
    if (curl_url_get(url, which, &text, flags) != CURLUE_OK || text == nullptr) {
        return std::nullopt;
    }
    std::string out(text);
    curl_free(text);
    return out;
}

ClaudeError invalid() {
    return ClaudeError(ClaudeError::InvalidOAuthUrl);
}

}  // namespace

bool is_claude_loopback_host(std::string_view host) {
    if (ascii_iequals(host, "localhost")) {
        return true;
    }
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    const std::string text(host);
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        return std::memcmp(&v6, &in6addr_loopback, sizeof(v6)) == 0;
    }
    return false;
}

std::expected<ClaudeUsageUrl, ClaudeError> claude_oauth_usage_url(std::string_view api_base) {
    while (!api_base.empty() && api_base.back() == '/') {
        api_base.remove_suffix(1);
    }
    Url url(curl_url());
    if (!url) {
        return std::unexpected(invalid());
    }
    const std::string base(api_base);
    if (curl_url_set(url.get(), CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
        CURLUE_OK) {
        return std::unexpected(invalid());
    }
    auto scheme = part(url.get(), CURLUPART_SCHEME);
    auto host = part(url.get(), CURLUPART_HOST);
    if (!scheme || !host || host->empty() || part(url.get(), CURLUPART_USER) ||
        part(url.get(), CURLUPART_PASSWORD) || part(url.get(), CURLUPART_QUERY) ||
        part(url.get(), CURLUPART_FRAGMENT)) {
        return std::unexpected(invalid());
    }
    if (!(*scheme == "https" || (*scheme == "http" && is_claude_loopback_host(*host)))) {
        return std::unexpected(invalid());
    }
    std::string path = part(url.get(), CURLUPART_PATH).value_or("/");
    if (path.empty() || path.front() != '/') {
        return std::unexpected(invalid());  // not a hierarchical path
    }
    if (path.back() == '/') {
        path.pop_back();
    }
    path += "/api/oauth/usage";
    if (curl_url_set(url.get(), CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK) {
        return std::unexpected(invalid());
    }
    auto whole = part(url.get(), CURLUPART_URL);
    auto port_text = part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    std::uint16_t port = 0;
    if (!whole || !port_text ||
        std::from_chars(port_text->data(), port_text->data() + port_text->size(), port).ec !=
            std::errc()) {
        return std::unexpected(invalid());
    }
    return ClaudeUsageUrl{std::move(*whole), std::move(*scheme), std::move(*host), port};
}

}  // namespace tallyfern::providers::claude
