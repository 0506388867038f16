#pragma once

// JSON parsing that notices repeated member names, which the JSON library silently collapses
// (it keeps the last one).

#include <map>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tallyfern::providers::grok {

struct ParsedWithRepeats {
    // Discarded when the text is not JSON.
    nlohmann::json value;
    // A member name of the top-level object given more than once.
    bool top_level_repeat = false;
    // For each member of the top-level object whose value is an object: the names given more
    // than once inside it (of its last occurrence).
    std::map<std::string, std::set<std::string>, std::less<>> member_repeats;
};

ParsedWithRepeats parse_json_with_repeats(std::string_view text);

}  // namespace tallyfern::providers::grok
