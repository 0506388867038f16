#pragma once

#include <cstdint>

namespace tallyfern::usage {

// Size and last-write time (signed nanoseconds since 1970-01-01T00:00:00Z) of a file.
struct FileFingerprint {
    std::int64_t size = 0;
    std::int64_t modified_nanos = 0;

    friend bool operator==(const FileFingerprint&, const FileFingerprint&) = default;
};

}  // namespace tallyfern::usage
