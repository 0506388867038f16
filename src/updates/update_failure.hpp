#pragma once

// A failure of the update machinery, of a kind the error classification tells apart, with
// its own text for the log.

#include <cstdint>
#include <string>

#include "model/payload_update.hpp"

namespace tallyfern::updates {

enum class UpdateFailureKind : std::uint8_t {
    // The HTTP client could not send a request or read its answer, or a success answer of
    // the feed is not JSON.
    Transport,
    // The package request answered with a non-success status.
    DownloadStatus,
    // The decoded public key or signature is not UTF-8 text.
    SignatureText,
    // The key or signature cannot be read, or the signature does not verify.
    Signature,
    Other,
};

struct UpdateFailure {
    UpdateFailureKind kind = UpdateFailureKind::Other;
    std::string text;
};

// The failure as the page sees it; `operation` fills the messages that name one.
CommandError classify_update_error(const UpdateFailure& failure, std::string_view operation);

// Whether a failed download attempt is worth a second one.
bool should_retry_update_download(const UpdateFailure& failure);

}  // namespace tallyfern::updates
