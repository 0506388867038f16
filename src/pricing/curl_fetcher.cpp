#include "net/http_client.hpp"
#include "pricing/feed_fetcher.hpp"

namespace tallyfern::pricing {

namespace {

// The price sources through the program's HTTP client.
class CurlFetcher final : public PriceFeedFetcher {
  public:
    explicit CurlFetcher(net::HttpClient client) : client_(std::move(client)) {}

    std::expected<FeedResponse, PricingError> fetch(
        std::string_view url, const std::optional<std::string>& etag) override {
        net::HttpRequest request(net::HttpMethod::Get, std::string(url));
        if (etag) {
            request.header("If-None-Match", *etag);
        }
        auto answer = client_.send(request);
        if (!answer) {
            return std::unexpected(PricingError::request(std::move(answer.error().detail)));
        }
        FeedResponse response;
        response.status = answer->status;
        if (auto value = answer->header("ETag"); value && is_storable_etag(*value)) {
            response.etag = std::string(*value);
        }
        if (response.status != 304) {
            response.body = std::move(answer->body);
        }
        return response;
    }

  private:
    net::HttpClient client_;
};

}  // namespace

bool is_storable_etag(std::string_view etag) {
    return net::is_sendable_header_value(etag);
}

std::expected<std::shared_ptr<PriceFeedFetcher>, PricingError> make_curl_fetcher(
    CurlFetcherSettings settings) {
    net::HttpClientOptions options;
    options.user_agent = std::move(settings.user_agent);
    options.total_timeout = std::chrono::seconds(settings.timeout_seconds);
    options.connect_timeout = options.total_timeout;
    options.max_body_bytes = settings.max_body_bytes;
    options.read_error_bodies = true;
    options.allow_loopback_http = settings.allow_plain_http;
    options.ca_file = std::move(settings.ca_file);
    auto client = net::HttpClient::create(std::move(options));
    if (!client) {
        return std::unexpected(PricingError::request(std::move(client.error().detail)));
    }
    return std::make_shared<CurlFetcher>(std::move(*client));
}

}  // namespace tallyfern::pricing
