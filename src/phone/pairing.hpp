#pragma once

// Pairing with a phone: the request that trades the phone's six-digit code for a device token.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "model/json_read.hpp"
#include "phone/sync_server.hpp"
#include "platform/environment.hpp"

namespace tallyfern::phone {

inline constexpr std::string_view kBadCodeMessage = "Enter the 6-digit code from your phone.";
inline constexpr std::string_view kDefaultDeviceName = "My computer";
inline constexpr std::size_t kMaxDeviceNameChars = 60;

// The name the phone shows for this computer: HOSTNAME when it is set and valid UTF-8, else the
// computer's name; "My computer" when that is missing or blank; cut to 60 characters, untrimmed.
std::string phone_device_name(const platform::Environment& environment,
                              const std::optional<std::string>& computer_name);
// The host name of this machine (gethostname), if it has one.
std::optional<std::string> system_computer_name();

// The token of a pairing answer ({"token": "..."}, or ["..."]), exactly as sent.
[[nodiscard]] json::Result<std::string> deserialize_pairing_token(std::string_view text);

// "Invalid server response: {}".
std::string sync_invalid_response_message(std::string_view detail);

// POST {server}/api/pair with the trimmed code and the device name; the device token, or the
// sentence that says why there is none. The server is checked before the code. Blocks for up
// to 15 s.
[[nodiscard]] std::expected<std::string, std::string> pair_phone_request(
    std::string_view server_url, std::string_view code, std::string_view device_name,
    const SyncTransport& transport);

}  // namespace tallyfern::phone
