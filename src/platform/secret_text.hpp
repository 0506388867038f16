#pragma once

// Wiping secret text held in ordinary strings (tokens read from files, header values).

#include <string>

namespace tallyfern::platform {

// Overwrites the text's whole buffer with zeros and empties it.
void wipe_text(std::string& text);

}  // namespace tallyfern::platform
