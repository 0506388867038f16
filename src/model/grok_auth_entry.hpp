#pragma once

// One login entry of the Grok tool's auth file.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <nlohmann/json_fwd.hpp>

#include "model/json_read.hpp"

namespace tallyfern {

// Seven optional texts, stored as the file has them (untrimmed). `refresh` and `expires` are
// fields of their own beside `refresh_token` and `expires_at`, not second spellings.
struct GrokAuthEntry {
    std::optional<std::string> key;  // access token
    std::optional<std::string> refresh_token;
    std::optional<std::string> refresh;
    std::optional<std::string> id_token;
    std::optional<std::string> expires_at;
    std::optional<std::string> expires;
    std::optional<std::string> oidc_client_id;

    friend bool operator==(const GrokAuthEntry&, const GrokAuthEntry&) = default;
};

// Reads the parsed value of one member of the auth file; no key is required.
[[nodiscard]] json::Result<GrokAuthEntry> read_grok_auth_entry(const nlohmann::json& value);

}  // namespace tallyfern

namespace tallyfern::json {

template <>
struct RecordTraits<GrokAuthEntry> {
    static constexpr std::string_view name = "GrokAuthEntry";
    static constexpr auto fields = std::tuple{
        defaulted("key", &GrokAuthEntry::key),
        defaulted("refresh_token", &GrokAuthEntry::refresh_token),
        defaulted("refresh", &GrokAuthEntry::refresh),
        defaulted("id_token", &GrokAuthEntry::id_token),
        defaulted("expires_at", &GrokAuthEntry::expires_at),
        defaulted("expires", &GrokAuthEntry::expires),
        defaulted("oidc_client_id", &GrokAuthEntry::oidc_client_id),
    };
};

}  // namespace tallyfern::json
