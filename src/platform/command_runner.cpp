#include "platform/command_runner.hpp"

namespace tallyfern::platform {

std::expected<std::unique_ptr<ChildProcess>, IoError> CommandRunner::spawn(
    const ChildCommand&) const {
    return std::unexpected(
        IoError{IoErrorKind::Unsupported, "child processes are not supported on this platform"});
}

std::expected<void, IoError> CommandRunner::launch(const ChildCommand&,
                                                   std::chrono::milliseconds) const {
    return std::unexpected(
        IoError{IoErrorKind::Unsupported, "child processes are not supported on this platform"});
}

}  // namespace tallyfern::platform
