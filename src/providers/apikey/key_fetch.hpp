#pragma once

// The fetch of the API-key providers that read one usage answer (Kimi, MiniMax, z.ai): the key,
// the request, the status, the mapping and the snapshot, with what differs between them given by
// the caller.

#include <algorithm>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "model/snapshot.hpp"
#include "net/http_client.hpp"
#include "platform/clock.hpp"
#include "platform/credential_store.hpp"
#include "providers/apikey/key_access.hpp"
#include "providers/apikey/key_provider.hpp"
#include "providers/apikey/send.hpp"
#include "settings/api_key_store.hpp"

namespace tallyfern::providers::apikey {

// api_key_send with its failure as the provider's Network or Unavailable.
template <typename Error>
[[nodiscard]] std::expected<JsonResponse, Error> api_key_send_as(const net::HttpClient& http,
                                                                 const SendRequest& request) {
    auto sent = api_key_send(http, request);
    if (!sent) {
        return std::unexpected(
            Error(sent.error() == SendFailure::Network ? Error::Network : Error::Unavailable));
    }
    return std::move(*sent);
}

// api_key_http_client with its failure as the provider's Network.
template <typename Error>
[[nodiscard]] std::expected<net::HttpClient, Error> api_key_http_client_as(
    const ApiKeyProviderSettings& settings) {
    auto http = api_key_http_client(settings);
    if (!http) {
        return std::unexpected(Error(Error::Network));
    }
    return std::move(*http);
}

template <typename Error>
struct KeyFetch {
    std::string_view provider_id;
    // The failure of a key that cannot go into a header or that the service refuses.
    typename Error::Variant invalid_key;
    // The statuses that refuse the key; any other outside 200..299 is Http with the status.
    std::initializer_list<std::uint16_t> refusing_statuses;
    // A failure met once a key is found, before it is looked at (a client that could not be
    // built).
    std::optional<Error> not_ready = std::nullopt;
};

// The key from the store (KeyStorage or MissingKey), `send(key)`, the status, then
// `map(body, key)` into something with a `plan` and `quotas`, which the snapshot takes.
template <typename Error, typename Send, typename Map>
[[nodiscard]] std::expected<ProviderSnapshot, Error> api_key_fetch(
    const KeyFetch<Error>& fetch, const settings::ApiKeyStore& store, const platform::Clock& clock,
    Send&& send, Map&& map) {
    auto key = api_key_lookup_as<Error>(store);
    if (!key) {
        return std::unexpected(key.error());
    }
    if (fetch.not_ready) {
        return std::unexpected(*fetch.not_ready);
    }
    if (!api_key_is_sendable(key->view())) {
        return std::unexpected(Error(fetch.invalid_key));
    }
    auto sent = send(*key);
    if (!sent) {
        return std::unexpected(sent.error());
    }
    if (std::find(fetch.refusing_statuses.begin(), fetch.refusing_statuses.end(), sent->status) !=
        fetch.refusing_statuses.end()) {
        return std::unexpected(Error(fetch.invalid_key));
    }
    if (!net::is_success_status(sent->status)) {
        return std::unexpected(Error(Error::Http, sent->status));
    }
    auto mapped = map(sent->body, *key);
    if (!mapped) {
        return std::unexpected(mapped.error());
    }
    return api_key_snapshot(fetch.provider_id, std::move(mapped->plan), std::move(mapped->quotas),
                            {}, clock.now());
}

}  // namespace tallyfern::providers::apikey
