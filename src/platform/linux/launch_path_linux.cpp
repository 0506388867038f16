#include "platform/launch_path.hpp"

#include <system_error>

namespace tallyfern::platform {

std::optional<std::filesystem::path> running_program() {
    std::error_code error;
    std::filesystem::path running = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return std::nullopt;
    }
    return running;
}

std::filesystem::path program_launch_path() {
    const auto running = running_program();
    // Without /proc the name alone, which the session finds on PATH.
    return running ? running->parent_path() / "gaugeway" : std::filesystem::path("gaugeway");
}

}  // namespace tallyfern::platform
