#pragma once

// The status line text of an HTTP status: its number and reason phrase.

#include <cstdint>
#include <string>

namespace tallyfern::net {

// "404 Not Found"; the number alone for a status without a registered reason phrase.
std::string http_status_text(std::uint16_t status);

}  // namespace tallyfern::net
