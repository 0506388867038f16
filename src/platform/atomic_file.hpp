#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace tallyfern::platform {

// Writes the file whole through a ".tmpXXXXXX" sibling (mode 0600), an fsync, a rename and a
// sync of the folder: a reader sees the old or the new content, and a failure leaves the target
// as it was and no temporary file behind. Missing parent folders are created (0700); temporary
// files that a killed writer left (ten minutes old or more) are removed first. An empty error
// is success.
[[nodiscard]] std::error_code write_file_atomically(const std::filesystem::path& target,
                                                    std::string_view bytes);

}  // namespace tallyfern::platform
