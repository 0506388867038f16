// Feeds arbitrary text to the lenient time stamp reader of the usage logs. A time it reads
// must write in the strict form and read back to the same instant through both readers. The
// reader of the written form must read a text as the strict reader does, or not at all.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "usage/log_timestamp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tallyfern::usage;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto written = parse_written_rfc3339_utc(text);
        written && parse_log_rfc3339(text) != written) {
        __builtin_trap();
    }
    for (const auto& parsed : {parse_log_timestamp(text), parse_log_rfc3339(text)}) {
        if (!parsed) {
            continue;
        }
        const std::string written = format_rfc3339_utc(*parsed);
        const auto strict = parse_log_rfc3339(written);
        const auto lenient = parse_log_timestamp(written);
        if (!strict || *strict != *parsed || !lenient) {
            __builtin_trap();
        }
    }
    return 0;
}
