#include "platform/process_runner.hpp"

namespace tallyfern::platform {

std::expected<std::unique_ptr<ChildProcess>, IoError> ProcessRunner::spawn(
    const ChildProgram&) const {
    return std::unexpected(
        IoError{IoErrorKind::Unsupported, "child processes are not supported on this platform"});
}

std::expected<void, IoError> ProcessRunner::launch(const ChildProgram&,
                                                   std::chrono::milliseconds) const {
    return std::unexpected(
        IoError{IoErrorKind::Unsupported, "child processes are not supported on this platform"});
}

}  // namespace tallyfern::platform
