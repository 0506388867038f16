#include "updates/update_failure.hpp"

#include <string_view>

namespace tallyfern::updates {
namespace {

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

bool is_request_failure(UpdateFailureKind kind) {
    return kind == UpdateFailureKind::Transport || kind == UpdateFailureKind::DownloadStatus;
}

}  // namespace

CommandError classify_update_error(const UpdateFailure& failure, std::string_view operation) {
    const std::string text = ascii_lower(failure.text);
    if (contains(text, "403") || contains(text, "forbidden")) {
        return command_error(UpdateErrorCode::DownloadForbidden, operation);
    }
    if (contains(text, "429") || contains(text, "rate limit")) {
        return command_error(UpdateErrorCode::RateLimited, operation);
    }
    if (is_request_failure(failure.kind)) {
        return command_error(UpdateErrorCode::Network, operation);
    }
    if (failure.kind == UpdateFailureKind::Signature ||
        failure.kind == UpdateFailureKind::SignatureText) {
        return command_error(UpdateErrorCode::SignatureInvalid, operation);
    }
    return command_error(UpdateErrorCode::UpdateFailed, operation);
}

bool should_retry_update_download(const UpdateFailure& failure) {
    if (is_request_failure(failure.kind)) {
        return true;
    }
    const std::string text = ascii_lower(failure.text);
    for (std::string_view status : {"403", "429", "502", "503", "504"}) {
        if (contains(text, status)) {
            return true;
        }
    }
    return false;
}

}  // namespace tallyfern::updates
