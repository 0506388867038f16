#include "model/payload_update.hpp"

#include <limits>

#include <nlohmann/json.hpp>

namespace tallyfern {

UpdateProgress update_progress_phase(std::string_view phase) {
    return UpdateProgress{std::string(phase), 0, std::nullopt, std::nullopt};
}

UpdateProgress update_progress_download(std::uint64_t downloaded,
                                        std::optional<std::uint64_t> total) {
    UpdateProgress progress{"downloading", downloaded, total, std::nullopt};
    if (total && *total != 0) {
        constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
        const std::uint64_t scaled = downloaded > kMax / 100 ? kMax : downloaded * 100;
        const std::uint64_t percent = scaled / *total;
        progress.percent = static_cast<std::uint8_t>(percent > 100 ? 100 : percent);
    }
    return progress;
}

CommandError command_error(UpdateErrorCode code, std::string_view operation) {
    const std::string op(operation);
    switch (code) {
        case UpdateErrorCode::Busy:
            return {"busy", "Another update operation is already running.",
                    "Wait for it to finish, then try again.", true};
        case UpdateErrorCode::NotConfigured:
            return {"not_configured", "Automatic updates are not configured in this build.",
                    "Download the latest version from the release page.", false};
        case UpdateErrorCode::UpToDate:
            return {"up_to_date", "Tallyfern is already up to date.", "No action is needed.",
                    false};
        case UpdateErrorCode::DownloadForbidden:
            return {"download_forbidden", "GitHub refused the update download.",
                    "Try again. If it still fails, download the verified installer from the "
                    "release page.",
                    true};
        case UpdateErrorCode::RateLimited:
            return {"rate_limited", "GitHub temporarily limited update requests.",
                    "Wait a few minutes, then try again.", true};
        case UpdateErrorCode::Network:
            return {"network", "Tallyfern could not " + op + " because the network request failed.",
                    "Check your connection or proxy, then try again.", true};
        case UpdateErrorCode::SignatureInvalid:
            return {"signature_invalid", "The downloaded update failed its security check.",
                    "Do not install this download. Open the release page or try again later.",
                    false};
        case UpdateErrorCode::UpdateFailed:
            break;
    }
    return {"update_failed", "Tallyfern could not " + op + ".",
            "Try again or use the release page to download the installer manually.", true};
}

std::string serialize_update_progress(const UpdateProgress& progress) {
    return json::write_text(progress);
}

nlohmann::json command_error_to_invoke_error(const CommandError& error) {
    nlohmann::json out = nlohmann::json::object();
    out["code"] = error.code;
    out["message"] = error.message;
    out["action"] = error.action;
    out["retryable"] = error.retryable;
    return out;
}

std::string serialize_command_error(const CommandError& error) {
    json::Writer w;
    json::write_value(w, command_error_to_invoke_error(error));
    return w.take();
}

}  // namespace tallyfern
