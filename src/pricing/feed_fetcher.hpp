#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pricing/pricing_error.hpp"

namespace tallyfern::pricing {

// One answer of a price source.
struct FeedResponse {
    std::uint16_t status = 0;
    std::string body;                 // empty for 304
    std::optional<std::string> etag;  // printable ASCII and tabs only, else absent
};

// Fetches one price source, conditionally when an ETag is given (If-None-Match).
class PriceFeedFetcher {
  public:
    virtual ~PriceFeedFetcher() = default;
    [[nodiscard]] virtual std::expected<FeedResponse, PricingError> fetch(
        std::string_view url, const std::optional<std::string>& etag) = 0;
};

struct CurlFetcherSettings {
    std::string user_agent = "Tallyfern pricing refresh";
    long timeout_seconds = 30;
    // A larger body is refused (Request): the feeds are a few megabytes at most.
    std::size_t max_body_bytes = 64u << 20;
    // Only https is spoken unless this is set, and then plain http only to the loopback host.
    bool allow_plain_http = false;
    // A certificate bundle trusted in place of the system store (tests).
    std::optional<std::filesystem::path> ca_file;
};

// The production fetcher on the program's HTTP client: one GET per call, no redirects followed,
// proxies from the environment, the system's certificate store. Fails with Request when libcurl
// cannot start.
[[nodiscard]] std::expected<std::shared_ptr<PriceFeedFetcher>, PricingError> make_curl_fetcher(
    CurlFetcherSettings settings = {});

// Whether an ETag may be kept: printable ASCII (space included) and tabs only.
bool is_storable_etag(std::string_view etag);

}  // namespace tallyfern::pricing
