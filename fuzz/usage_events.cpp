// Feeds arbitrary bytes to the decoder of cached usage-log events, for each of the four event
// records. Whatever reads must write back to a text that reads to the same events and writes
// the same text again.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "usage/usage_events.hpp"

namespace {

void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

template <class Event>
void round_trip(std::string_view text) {
    using namespace tallyfern::usage;
    auto first = deserialize_cached_log_events<Event>(text);
    if (!first) {
        check(!first.error().empty());
        return;
    }
    const std::string written = serialize_cached_log_events(*first);
    auto second = deserialize_cached_log_events<Event>(written);
    check(second.has_value());
    check(serialize_cached_log_events(*second) == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tallyfern::usage;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    round_trip<PiUsageEvent>(text);
    round_trip<grok::TokenEvent>(text);
    round_trip<codex::TokenEvent>(text);
    round_trip<ClaudeTokenEvent>(text);
    return 0;
}
