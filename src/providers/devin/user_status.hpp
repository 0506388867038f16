#pragma once

// The Devin seat-management call GetUserStatus (Connect unary, JSON) and the mapping of its
// answer into the daily and weekly windows, the extra usage balance and the plan name.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/provider_error.hpp"
#include "model/snapshot.hpp"
#include "model/timestamp.hpp"
#include "net/http_client.hpp"
#include "providers/devin/credentials.hpp"

namespace tallyfern::providers::devin {

enum class DevinErrorKind : std::uint8_t {
    NotLoggedIn,
    LoginExpired,
    Network,
    InvalidResponse,
    Http,
    QuotaUnavailable,
};

struct DevinError {
    DevinErrorKind kind = DevinErrorKind::InvalidResponse;
    std::uint16_t status = 0;  // for Http

    friend bool operator==(const DevinError&, const DevinError&) = default;
};

// The sentence shown on the card.
std::string devin_error_text(const DevinError& error);
ProviderError provider_error_from_devin(const DevinError& error);

inline constexpr std::string_view kUserStatusPath =
    "/exa.seat_management_pb.SeatManagementService/GetUserStatus";

struct UserStatusAnswer {
    std::uint16_t status = 0;
    nlohmann::json body;  // null when the body is not JSON
};

// POST {origin}/exa.seat_management_pb.SeatManagementService/GetUserStatus with the key in the
// body only. The credential's server, else `default_origin`.
[[nodiscard]] std::expected<UserStatusAnswer, DevinError> request_devin_user_status(
    const net::HttpClient& client, const DevinCredential& credential,
    std::string_view default_origin);

struct DevinUsage {
    std::vector<QuotaWindow> windows;
    std::vector<ValueMetric> values;
    std::string plan;
};

[[nodiscard]] std::expected<DevinUsage, DevinError> devin_map_user_status(
    const nlohmann::json& body);

// Seconds since the epoch (a number, or decimal text) to millisecond precision.
std::optional<Timestamp> parse_unix_seconds(const nlohmann::json& value);

}  // namespace tallyfern::providers::devin
