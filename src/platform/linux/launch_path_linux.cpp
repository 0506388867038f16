#include "platform/launch_path.hpp"

#include <system_error>

namespace tallyfern::platform {

std::filesystem::path program_launch_path() {
    std::error_code error;
    const std::filesystem::path running = std::filesystem::read_symlink("/proc/self/exe", error);
    // Without /proc the name alone, which the session finds on PATH.
    return error ? std::filesystem::path("gaugeway") : running.parent_path() / "gaugeway";
}

}  // namespace tallyfern::platform
