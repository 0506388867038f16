#include "pricing/feed_error.hpp"

namespace tallyfern::pricing {

std::string_view feed_error_text(const FeedError& error) {
    switch (error.kind) {
        case FeedErrorKind::NotAnObject:
            return "Pricing feed is not a JSON object.";
        case FeedErrorKind::NoUsableEntries:
            return "Pricing feed contained no usable model entries.";
        case FeedErrorKind::InvalidJson:
            break;
    }
    return "Pricing feed is invalid JSON.";
}

}  // namespace tallyfern::pricing
