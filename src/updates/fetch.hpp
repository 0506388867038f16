#pragma once

// A GET of the update host that follows redirects itself: https addresses only, at most five.

#include <expected>
#include <string>
#include <string_view>

#include "net/http_client.hpp"

namespace tallyfern::updates {

inline constexpr int kMaxUpdateRedirects = 5;

// The final answer to a GET of `url` with this Accept header. A redirect to an address that is
// not https, or one too many, fails as a request that could not be sent. With a sink, a success
// body goes to the sink as it arrives.
[[nodiscard]] std::expected<net::HttpResponse, net::HttpError> get_following_redirects(
    const net::HttpClient& client, std::string url, std::string_view accept,
    const net::BodySink* sink = nullptr);

}  // namespace tallyfern::updates
