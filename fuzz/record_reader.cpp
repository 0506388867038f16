// Feeds arbitrary bytes to the record readers: the provider snapshot, the settings record and
// the document parser. Whatever reads must write back to a text that reads to the same record
// and writes the same text again.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "model/app_settings.hpp"
#include "model/grok_auth_entry.hpp"
#include "model/json_lookup.hpp"
#include "model/json_value.hpp"
#include "model/settings_arg.hpp"
#include "model/snapshot.hpp"
#include "model/timestamp.hpp"

namespace {

void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

template <class T, class Read, class Write>
void round_trip(std::string_view text, Read read, Write write) {
    auto first = read(text);
    if (!first) {
        check(!first.error().message.empty());
        return;
    }
    const std::string written = write(*first);
    auto second = read(written);
    check(second.has_value());
    check(write(*second) == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tallyfern;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    round_trip<ProviderSnapshot>(text, read_provider_snapshot, write_provider_snapshot);
    round_trip<AppSettings>(text, deserialize_app_settings, serialize_app_settings);

    const auto doc = json::Document::parse(text);
    if (!doc.syntax_error()) {
        (void)json::finite_number_at_key(doc.root(), "value");
        std::string error;
        auto merged = json::Document::parse_merged(text, &error);
        check(merged.has_value());
        const auto value = nlohmann::json::parse(text, nullptr, false);
        if (!value.is_discarded()) {
            (void)deserialize_app_settings_arg(value);
            (void)read_grok_auth_entry(value);
            (void)json::finite_number_at_key(value, "value");
        }
    }

    // Years 0000 to 9999 have the four-digit form that reads back.
    if (auto t = parse_rfc3339(text);
        t && t->seconds >= -62167219200 && t->seconds <= 253402300799) {
        const auto back = parse_rfc3339(format_rfc3339(*t));
        check(back.has_value() && *back == *t);
    }
    return 0;
}
