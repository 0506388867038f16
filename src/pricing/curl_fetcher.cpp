#include <curl/curl.h>

#include <mutex>

#include "pricing/feed_fetcher.hpp"

namespace tallyfern::pricing {

namespace {

struct Transfer {
    std::string body;
    std::optional<std::string> etag;
    std::size_t max_body_bytes = 0;
    bool too_large = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    if (transfer->body.size() + bytes > transfer->max_body_bytes) {
        transfer->too_large = true;
        return 0;  // aborts the transfer
    }
    transfer->body.append(data, bytes);
    return bytes;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    std::string_view line(data, bytes);
    if (line.starts_with("HTTP/")) {
        transfer->etag.reset();  // a new response (after an interim one) starts
        return bytes;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !iequals(line.substr(0, colon), "etag")) {
        return bytes;
    }
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) {
        value.remove_suffix(1);
    }
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
    }
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
        value.remove_suffix(1);
    }
    if (is_storable_etag(value)) {
        transfer->etag = std::string(value);
    } else {
        transfer->etag.reset();
    }
    return bytes;
}

class CurlFetcher final : public PriceFeedFetcher {
  public:
    explicit CurlFetcher(CurlFetcherSettings settings) : settings_(std::move(settings)) {}

    std::expected<FeedResponse, PricingError> fetch(
        std::string_view url, const std::optional<std::string>& etag) override {
        CURL* curl = curl_easy_init();
        if (curl == nullptr) {
            return std::unexpected(PricingError::request("the HTTP client could not be created"));
        }
        Transfer transfer;
        transfer.max_body_bytes = settings_.max_body_bytes;
        const std::string url_text(url);
        const char* protocols = settings_.allow_plain_http ? "http,https" : "https";
        curl_slist* headers = nullptr;
        if (etag) {
            headers = curl_slist_append(headers, ("If-None-Match: " + *etag).c_str());
        }
        curl_easy_setopt(curl, CURLOPT_URL, url_text.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
        curl_easy_setopt(curl, CURLOPT_USERAGENT, settings_.user_agent.c_str());
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, settings_.timeout_seconds);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
        const CURLcode result = curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_cleanup(curl);
        curl_slist_free_all(headers);
        if (transfer.too_large) {
            return std::unexpected(PricingError::request("the response body is too large"));
        }
        if (result != CURLE_OK) {
            return std::unexpected(PricingError::request(curl_easy_strerror(result)));
        }
        FeedResponse response;
        response.status = static_cast<std::uint16_t>(status);
        response.etag = std::move(transfer.etag);
        if (response.status != 304) {
            response.body = std::move(transfer.body);
        }
        return response;
    }

  private:
    CurlFetcherSettings settings_;
};

}  // namespace

bool is_storable_etag(std::string_view etag) {
    for (char c : etag) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 0x20 || byte > 0x7e)) {
            return false;
        }
    }
    return true;
}

std::expected<std::shared_ptr<PriceFeedFetcher>, PricingError> make_curl_fetcher(
    CurlFetcherSettings settings) {
    static std::once_flag once;
    static CURLcode init = CURLE_OK;
    std::call_once(once, [] { init = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (init != CURLE_OK) {
        return std::unexpected(PricingError::request(curl_easy_strerror(init)));
    }
    return std::make_shared<CurlFetcher>(std::move(settings));
}

}  // namespace tallyfern::pricing
