#pragma once

// Checks a package against a minisign signature and public key, both given as base64 of
// their file text. Only prehashed signatures ("ED": Ed25519 over the BLAKE2b-512 of the
// package) are accepted, and the trusted comment must name the offered version.

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "updates/update_failure.hpp"

namespace tallyfern::updates {

// Succeeds when the signature verifies against the key, its global signature covers the
// trusted comment, and the comment's "version:" field equals `version` (leading "v" ignored).
[[nodiscard]] std::expected<void, UpdateFailure> verify_minisign(
    std::span<const std::uint8_t> package, std::string_view signature_base64,
    std::string_view public_key_base64, std::string_view version);

}  // namespace tallyfern::updates
