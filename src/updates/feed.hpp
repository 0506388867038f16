#pragma once

// The update feed: the configured endpoints asked in order for the release manifest.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.hpp"
#include "updates/manifest.hpp"
#include "updates/update_failure.hpp"

namespace tallyfern::updates {

inline constexpr std::string_view kUpdateTarget = "linux";
inline constexpr std::string_view kUpdateArch = "x86_64";
inline constexpr std::string_view kUpdaterUserAgent = "tallyfern-updater/1";

struct UpdaterConfig {
    std::vector<std::string> endpoints;
    std::string public_key;  // base64 of the minisign public key file
    std::string current_version;
    std::string release_url;
    std::string bundle_type = "unknown";
};

// The endpoint with its placeholders ({{current_version}}, {{target}}, {{arch}},
// {{bundle_type}}, literal or percent-encoded) filled in.
std::string expand_endpoint(std::string_view endpoint, const UpdaterConfig& config);

// The client options the update host is asked with: 30 s to connect, no limit on the whole
// request, and under 1 byte/s for 60 s ends it.
net::HttpClientOptions feed_client_options();

// The manifest of the first endpoint that yields one, or none when an endpoint answers 204.
// A success answer that is not JSON fails at once as a transport failure; otherwise the last
// failure is kept, or "Could not fetch a valid release JSON from the remote" when every
// endpoint answered with a non-success status.
[[nodiscard]] std::expected<std::optional<ReleaseManifest>, UpdateFailure> fetch_release_manifest(
    const net::HttpClient& client, const UpdaterConfig& config);

// Whether the manifest offers a version above the running one.
bool offers_newer_version(const ReleaseManifest& manifest, std::string_view current_version);

}  // namespace tallyfern::updates
