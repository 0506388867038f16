#include "providers/grok/credentials.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <set>
#include <system_error>

#include "model/text.hpp"
#include "platform/base64.hpp"
#include "providers/credential_file.hpp"
#include "providers/grok/billing.hpp"
#include "providers/grok/json_repeats.hpp"
#include "providers/provider_helpers.hpp"

namespace tallyfern::providers::grok {
namespace {

// Years -262143 to 262142, the range of the calendar helpers.
constexpr std::int64_t kMinSeconds = days_from_civil(-262143, 1, 1) * 86'400;
constexpr std::int64_t kMaxSeconds = days_from_civil(262142, 12, 31) * 86'400 + 86'399;

// URL-safe Base64 with the canonical "=" padding to a multiple of four.
std::optional<std::string> decode_padded(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::size_t pads = 0;
    while (pads < 2 && text.ends_with('=')) {
        text.remove_suffix(1);
        ++pads;
    }
    if (pads == 0 || text.size() % 4 != 4 - pads) {
        return std::nullopt;
    }
    return platform::decode_base64(text, platform::Base64Form::UrlUnpadded);
}

bool usable_token(std::string_view token) {
    if (token.empty()) {
        return false;
    }
    for (const char c : token) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f) {
            return false;
        }
    }
    return true;
}

constexpr const char* kOrder[] = {"key",        "refresh_token", "refresh",       "id_token",
                                  "expires_at", "expires",       "oidc_client_id"};

// One of the seven fields given twice.
bool repeats_a_field(const std::set<std::string>& repeated) {
    return std::any_of(std::begin(kOrder), std::end(kOrder),
                       [&](const char* field) { return repeated.contains(field); });
}

// An entry written as an array holds up to seven values in the field order.
std::optional<GrokAuthEntry> read_entry(const nlohmann::json& value) {
    if (!value.is_array()) {
        auto entry = read_grok_auth_entry(value);
        return entry ? std::optional(std::move(*entry)) : std::nullopt;
    }
    if (value.size() > std::size(kOrder)) {
        return std::nullopt;
    }
    nlohmann::json object = nlohmann::json::object();
    for (std::size_t i = 0; i < value.size(); ++i) {
        object[kOrder[i]] = value[i];
    }
    auto entry = read_grok_auth_entry(object);
    return entry ? std::optional(std::move(*entry)) : std::nullopt;
}

}  // namespace

std::optional<Timestamp> timestamp_in_range(double seconds) {
    if (!std::isfinite(seconds)) {
        return std::nullopt;
    }
    const double whole = std::trunc(seconds);
    if (whole < static_cast<double>(kMinSeconds) || whole > static_cast<double>(kMaxSeconds)) {
        return std::nullopt;
    }
    return Timestamp::from_unix_seconds(static_cast<std::int64_t>(whole));
}

std::expected<std::vector<GrokCredentialCandidate>, GrokError> load_grok_auth_entries(
    const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec))) {
        return std::unexpected(GrokError::NotLoggedIn);
    }
    std::string text;
    if (!read_credential_file(path, text)) {
        return std::unexpected(GrokError::InvalidAuth);
    }
    ParsedWithRepeats parsed = parse_json_with_repeats(text);
    std::fill(text.begin(), text.end(), '\0');
    const nlohmann::json& document = parsed.value;
    if (!document.is_object()) {
        return std::unexpected(GrokError::InvalidAuth);
    }
    std::vector<GrokCredentialCandidate> candidates;
    for (const auto& [name, value] : document.items()) {
        if (const auto repeats = parsed.member_repeats.find(name);
            repeats != parsed.member_repeats.end() && repeats_a_field(repeats->second)) {
            continue;
        }
        std::optional<GrokAuthEntry> entry = read_entry(value);
        if (!entry || !entry->key) {
            continue;
        }
        const std::string_view token = trim_unicode(*entry->key);
        if (!usable_token(token)) {
            continue;
        }
        candidates.push_back({name, std::string(token), std::move(*entry), document});
    }
    if (candidates.empty()) {
        return std::unexpected(GrokError::InvalidAuth);
    }
    return candidates;
}

std::optional<Timestamp> grok_stored_expiry(const GrokAuthEntry& entry) {
    std::string_view text;
    if (entry.expires_at && !is_blank(*entry.expires_at)) {
        text = trim_unicode(*entry.expires_at);
    } else if (entry.expires && !is_blank(*entry.expires)) {
        text = trim_unicode(*entry.expires);
    } else {
        return std::nullopt;
    }
    const auto parsed = parse_rfc3339(text);
    return parsed ? std::optional(*parsed) : std::nullopt;
}

std::optional<Timestamp> jwt_expiry_claim(std::string_view token) {
    const std::size_t first = token.find('.');
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view payload = token.substr(first + 1);
    payload = payload.substr(0, payload.find('.'));
    std::optional<std::string> bytes =
        platform::decode_base64(payload, platform::Base64Form::UrlUnpadded);
    if (!bytes) {
        bytes = decode_padded(payload);
    }
    if (!bytes) {
        return std::nullopt;
    }
    const nlohmann::json claims = nlohmann::json::parse(*bytes, nullptr, false);
    if (!claims.is_object()) {
        return std::nullopt;
    }
    const auto exp = claims.find("exp");
    if (exp == claims.end()) {
        return std::nullopt;
    }
    const std::optional<double> seconds = is_finite_number_value(*exp);
    return seconds ? timestamp_in_range(*seconds) : std::nullopt;
}

}  // namespace tallyfern::providers::grok
