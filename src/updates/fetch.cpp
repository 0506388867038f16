#include "updates/fetch.hpp"

#include <optional>
#include <utility>

namespace tallyfern::updates {
namespace {

constexpr std::string_view kHttps = "https://";

net::HttpError refused(std::string detail) {
    return net::HttpError{net::HttpFailure::NoResponse, std::move(detail), 0};
}

// The Location of a redirect made absolute against `base` (only absolute and root-relative
// forms are followed).
std::optional<std::string> redirect_target(std::string_view base, std::string_view location) {
    if (location.starts_with(kHttps)) {
        return std::string(location);
    }
    if (location.starts_with("/") && !location.starts_with("//")) {
        const auto host_end = base.find('/', kHttps.size());
        return std::string(base.substr(0, host_end)) + std::string(location);
    }
    return std::nullopt;
}

}  // namespace

std::expected<net::HttpResponse, net::HttpError> get_following_redirects(
    const net::HttpClient& client, std::string url, std::string_view accept,
    const net::BodySink* sink) {
    for (int redirects = 0;; ++redirects) {
        if (!url.starts_with(kHttps)) {
            return std::unexpected(refused("the update address is not https"));
        }
        net::HttpRequest request(net::HttpMethod::Get, url);
        request.header("Accept", std::string(accept));
        auto response =
            sink != nullptr ? client.send_streaming(request, *sink) : client.send(request);
        if (!response) {
            return response;
        }
        const auto status = response->status;
        if (status < 300 || status > 399 || status == 304) {
            return response;
        }
        const auto location = response->header("Location");
        auto next = location ? redirect_target(url, *location) : std::nullopt;
        if (redirects >= kMaxUpdateRedirects || !next) {
            return std::unexpected(
                refused("the update host redirected too often or to an address that is not "
                        "https"));
        }
        url = std::move(*next);
    }
}

}  // namespace tallyfern::updates
