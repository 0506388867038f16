#pragma once

// The phone-sync server as the pairing and the readings upload reach it: its address, the one
// JSON POST they send and the texts of its statuses.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.hpp"

namespace tallyfern::phone {

// The server a new pairing and the headless mode use unless told otherwise.
inline constexpr std::string_view kDefaultServerUrl = TALLYFERN_PHONE_SYNC_URL;
// A stored server URL naming this host is read as the default one.
inline constexpr std::string_view kPreviousServerHost = "phone.gaugeway.dev";

inline constexpr std::string_view kServerRequiredMessage = "Server URL is required.";
inline constexpr std::string_view kServerNotHttpsMessage = "Server URL must use https.";

inline constexpr std::chrono::seconds kSyncRequestTimeout{15};
inline constexpr std::size_t kMaxAnswerBytes = 64 * 1024;

// How the requests reach the server: the system's certificate store and the environment's
// proxies; tests name their own certificate authority.
struct SyncTransport {
    std::optional<std::filesystem::path> ca_file;
    net::ProxyMode proxy = net::ProxyMode::FromEnvironment;
};

// The URL trimmed of white space with every trailing "/" removed.
std::string sync_server_base(std::string_view url);

// Whether the bearer token may go to this server: https, or http to the loopback host only.
bool is_secure_server_url(std::string_view base);

// "404 Not Found"; "799 <unknown status code>" for a code without a standard reason phrase.
std::string http_status_text(std::uint16_t code);

// One POST with a JSON body, 15 s for the whole request: no user agent, no "Expect", no
// redirect followed, an answer of at most 64 KiB kept. The bearer value, when given, goes in
// an Authorization header that is wiped with the request and never logged. Error bodies are
// read only when `read_error_body` is set.
[[nodiscard]] std::expected<net::HttpResponse, net::HttpError> sync_post_json(
    std::string url, std::string body, std::optional<std::string_view> bearer, bool read_error_body,
    const SyncTransport& transport);

}  // namespace tallyfern::phone
