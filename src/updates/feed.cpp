#include "updates/feed.hpp"

#include <utility>

#include "updates/fetch.hpp"

namespace tallyfern::updates {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos)) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
}

struct EndpointOutcome {
    enum class Kind { Manifest, NoUpdate, Status, Failed, Fatal } kind;
    std::optional<ReleaseManifest> manifest;
    UpdateFailure failure;
};

EndpointOutcome ask_endpoint(const net::HttpClient& client, std::string url) {
    auto response = get_following_redirects(client, std::move(url), "application/json");
    if (!response) {
        const auto kind = response.error().failure == net::HttpFailure::BodyFailed &&
                                  net::is_success_status(response.error().status)
                              ? EndpointOutcome::Kind::Fatal
                              : EndpointOutcome::Kind::Failed;
        return {kind, {}, {UpdateFailureKind::Transport, response.error().detail}};
    }
    const auto status = response->status;
    if (status == 204) {
        return {EndpointOutcome::Kind::NoUpdate, {}, {}};
    }
    if (!net::is_success_status(status)) {
        return {EndpointOutcome::Kind::Status, {}, {}};
    }
    auto manifest = parse_release_manifest(response->body);
    if (!manifest) {
        const auto kind = manifest.error().kind == UpdateFailureKind::Transport
                              ? EndpointOutcome::Kind::Fatal
                              : EndpointOutcome::Kind::Failed;
        return {kind, {}, std::move(manifest.error())};
    }
    return {EndpointOutcome::Kind::Manifest, std::move(*manifest), {}};
}

}  // namespace

std::string expand_endpoint(std::string_view endpoint, const UpdaterConfig& config) {
    std::string out(endpoint);
    const std::pair<std::string_view, std::string_view> values[] = {
        {"current_version", config.current_version},
        {"target", kUpdateTarget},
        {"arch", kUpdateArch},
        {"bundle_type", config.bundle_type},
    };
    for (const auto& [name, value] : values) {
        const std::string n(name);
        replace_all(out, "{{" + n + "}}", value);
        replace_all(out, "%7B%7B" + n + "%7D%7D", value);
    }
    return out;
}

net::HttpClientOptions feed_client_options() {
    net::HttpClientOptions options;
    options.user_agent = std::string(kUpdaterUserAgent);
    options.connect_timeout = std::chrono::seconds(30);
    // No bound on the whole request, but a stalled one ends: it would hold the permit for good.
    options.total_timeout = std::chrono::milliseconds(0);
    options.low_speed_limit = net::LowSpeedLimit{1, std::chrono::seconds(60)};
    options.max_body_bytes = kMaxManifestBytes;
    return options;
}

std::expected<std::optional<ReleaseManifest>, UpdateFailure> fetch_release_manifest(
    const net::HttpClient& client, const UpdaterConfig& config) {
    std::optional<UpdateFailure> last;
    for (const auto& endpoint : config.endpoints) {
        auto outcome = ask_endpoint(client, expand_endpoint(endpoint, config));
        switch (outcome.kind) {
            case EndpointOutcome::Kind::Manifest:
                return std::move(outcome.manifest);
            case EndpointOutcome::Kind::NoUpdate:
                return std::nullopt;
            case EndpointOutcome::Kind::Fatal:
                return std::unexpected(std::move(outcome.failure));
            case EndpointOutcome::Kind::Failed:
                last = std::move(outcome.failure);
                break;
            case EndpointOutcome::Kind::Status:
                break;
        }
    }
    if (last) {
        return std::unexpected(std::move(*last));
    }
    return std::unexpected(UpdateFailure{UpdateFailureKind::Other,
                                         "Could not fetch a valid release JSON from the remote"});
}

bool offers_newer_version(const ReleaseManifest& manifest, std::string_view current_version) {
    const auto current = parse_semantic_version(current_version);
    return current && compare(manifest.semantic_version, *current) == std::strong_ordering::greater;
}

}  // namespace tallyfern::updates
