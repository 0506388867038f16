#pragma once

#include <string>
#include <string_view>

namespace tallyfern::pricing {

enum class FeedErrorKind { NotAnObject, NoUsableEntries, InvalidJson };

// The failure of a feed codec or of reading a compact catalog.
struct FeedError {
    FeedErrorKind kind = FeedErrorKind::InvalidJson;
    // The JSON parser's or reader's message, for InvalidJson.
    std::string json_error;

    static FeedError not_an_object() { return {FeedErrorKind::NotAnObject, {}}; }
    static FeedError no_usable_entries() { return {FeedErrorKind::NoUsableEntries, {}}; }
    static FeedError invalid_json(std::string message) {
        return {FeedErrorKind::InvalidJson, std::move(message)};
    }
};

// "Pricing feed is not a JSON object." and the other display texts.
std::string_view feed_error_text(const FeedError& error);

}  // namespace tallyfern::pricing
