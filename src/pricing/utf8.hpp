#pragma once

#include <string_view>

namespace tallyfern::pricing {

// True when the bytes are valid UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

}  // namespace tallyfern::pricing
