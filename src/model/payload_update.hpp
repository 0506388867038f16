#pragma once

// The progress events and the failure value of the update commands.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <nlohmann/json_fwd.hpp>

#include "model/json_read.hpp"
#include "model/json_write.hpp"

namespace tallyfern {

// Payload of the "update-progress" event.
struct UpdateProgress {
    std::string phase;  // "downloading", "retrying" or "installing"
    std::uint64_t downloaded = 0;
    std::optional<std::uint64_t> total;
    std::optional<std::uint8_t> percent;

    friend bool operator==(const UpdateProgress&, const UpdateProgress&) = default;
};

// The event sent at a download's start, before its retry, and when the installer starts.
UpdateProgress update_progress_phase(std::string_view phase);
// The event of one received chunk: percent = downloaded * 100 / total (integer division, a
// product beyond 64 bits counting as the largest 64-bit value), capped at 100; none when the
// size is unknown or zero.
UpdateProgress update_progress_download(std::uint64_t downloaded,
                                        std::optional<std::uint64_t> total);

// The failure value of check_for_updates and install_update.
struct CommandError {
    std::string code;
    std::string message;
    std::string action;
    bool retryable = false;

    friend bool operator==(const CommandError&, const CommandError&) = default;
};

enum class UpdateErrorCode : std::uint8_t {
    Busy,
    NotConfigured,
    UpToDate,
    DownloadForbidden,
    RateLimited,
    Network,
    SignatureInvalid,
    UpdateFailed,
};

// The operation named in the network and update_failed messages.
inline constexpr std::string_view kUpdateOperationCheck = "check for updates";
inline constexpr std::string_view kUpdateOperationInstall = "install the signed update";

// The fixed code, message, action and retry flag of a failure; `operation` fills the two
// messages that name one.
CommandError command_error(UpdateErrorCode code, std::string_view operation = {});

// The event payload: {"phase":...,"downloaded":...,"total":...,"percent":...}.
std::string serialize_update_progress(const UpdateProgress& progress);

// The JSON object handed to the page channel as the command's error value. Its members come
// out in alphabetical order of their keys (action, code, message, retryable) when written.
nlohmann::json command_error_to_invoke_error(const CommandError& error);
// That object as compact JSON text.
std::string serialize_command_error(const CommandError& error);

}  // namespace tallyfern

namespace tallyfern::json {

template <>
struct RecordTraits<UpdateProgress> {
    static constexpr std::string_view name = "UpdateProgress";
    static constexpr auto fields = std::tuple{
        required("phase", &UpdateProgress::phase),
        required("downloaded", &UpdateProgress::downloaded),
        required("total", &UpdateProgress::total),
        required("percent", &UpdateProgress::percent),
    };
};

}  // namespace tallyfern::json
