#pragma once

// What a command body answers: the JSON text to resolve with, or the JSON text to reject with.

#include <expected>
#include <string>
#include <string_view>

namespace tallyfern::commands {

using CommandAnswer = std::expected<std::string, std::string>;

// The JSON null of a command without a result.
inline constexpr std::string_view kNullAnswer = "null";

// A sentence as the JSON string a failing command rejects with.
std::string json_sentence(std::string_view sentence);

// A rejection with this sentence.
inline std::unexpected<std::string> fail_with(std::string_view sentence) {
    return std::unexpected(json_sentence(sentence));
}

// Success without a result.
inline CommandAnswer answer_null() {
    return std::string(kNullAnswer);
}

}  // namespace tallyfern::commands
