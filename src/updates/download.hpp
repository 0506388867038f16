#pragma once

// One download attempt of the offered package: held in memory, progress reported per chunk.

#include <cstdint>
#include <expected>
#include <functional>
#include <string_view>
#include <vector>

#include "model/payload_update.hpp"
#include "net/http_client.hpp"
#include "updates/update_failure.hpp"

namespace tallyfern::updates {

inline constexpr std::size_t kMaxPackageBytes = std::size_t{256} << 20;

// Receives the "update-progress" events; never fails.
using ProgressSink = std::function<void(const UpdateProgress&)>;

// The options the package is fetched with: those of the feed, with room for the package.
net::HttpClientOptions download_client_options();

// GET of the package with `Accept: application/octet-stream`, redirects followed as for the
// feed. Each body chunk is counted from 0 and reported as a "downloading" event. A non-success
// status fails with "Download request failed with status: 404 Not Found"; everything else that
// goes wrong (a broken body, a package over the cap) is a transport failure.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, UpdateFailure> download_package(
    const net::HttpClient& client, std::string_view url, const ProgressSink& progress);

}  // namespace tallyfern::updates
