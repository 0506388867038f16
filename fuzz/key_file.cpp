// Feeds arbitrary text to the key-file reader, which decodes key members into buffers it wipes
// itself. It must not crash, and a key it finds is valid UTF-8 text.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "model/utf8.hpp"
#include "settings/key_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tallyfern;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!utf8::is_valid(text)) {
        return 0;  // the reader's callers hand it valid UTF-8 only
    }
    const auto result = settings::find_key_member(text, {"api_key", "apiKey", "key", "token"});
    if (result.kind == settings::KeyDocument::Key && !utf8::is_valid(result.text.view())) {
        __builtin_trap();
    }
    (void)settings::trimmed_secret(text);
    return 0;
}
