#include "updates/download.hpp"

#include <atomic>
#include <optional>
#include <string>

#include "net/http_status.hpp"
#include "updates/feed.hpp"
#include "updates/fetch.hpp"

namespace tallyfern::updates {

net::HttpClientOptions download_client_options() {
    auto options = feed_client_options();
    options.max_body_bytes = kMaxPackageBytes;
    return options;
}

std::expected<std::vector<std::uint8_t>, UpdateFailure> download_package(
    const net::HttpClient& client, std::string_view url, const ProgressSink& progress) {
    std::atomic<std::uint64_t> downloaded{0};
    std::vector<std::uint8_t> package;
    const net::BodySink sink = [&](std::string_view chunk, const net::HttpResponse& head) {
        const std::uint64_t count =
            downloaded.fetch_add(chunk.size(), std::memory_order_relaxed) + chunk.size();
        if (progress) {
            progress(update_progress_download(count, head.content_length()));
        }
        package.insert(package.end(), chunk.begin(), chunk.end());
        return true;
    };
    auto response =
        get_following_redirects(client, std::string(url), "application/octet-stream", &sink);
    if (!response) {
        return std::unexpected(
            UpdateFailure{UpdateFailureKind::Transport, response.error().detail});
    }
    if (!net::is_success_status(response->status)) {
        return std::unexpected(UpdateFailure{
            UpdateFailureKind::DownloadStatus,
            "Download request failed with status: " + net::http_status_text(response->status)});
    }
    return package;
}

}  // namespace tallyfern::updates
