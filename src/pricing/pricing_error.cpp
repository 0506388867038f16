#include "pricing/pricing_error.hpp"

#include <fmt/format.h>

namespace tallyfern::pricing {

std::string pricing_error_text(const PricingError& error) {
    switch (error.kind) {
        case PricingErrorKind::MissingCacheParent:
            return "Pricing cache path has no parent directory.";
        case PricingErrorKind::Io:
            return "Pricing cache could not be read or written.";
        case PricingErrorKind::Codec:
            return std::string(feed_error_text(error.feed_error));
        case PricingErrorKind::Supplement:
            return "Pricing supplement is invalid JSON.";
        case PricingErrorKind::Request:
            return "Pricing request failed.";
        case PricingErrorKind::HttpStatus:
            return fmt::format("Pricing endpoint returned HTTP {}.", error.status);
        case PricingErrorKind::Json:
            break;
    }
    return "Pricing state is invalid JSON.";
}

std::optional<std::string> pricing_error_source(const PricingError& error) {
    switch (error.kind) {
        case PricingErrorKind::Io:
            return error.io_error.message();
        case PricingErrorKind::Codec:
            if (error.feed_error.kind == FeedErrorKind::InvalidJson) {
                return error.feed_error.json_error;
            }
            return std::nullopt;
        case PricingErrorKind::Supplement:
        case PricingErrorKind::Request:
        case PricingErrorKind::Json:
            return error.detail;
        case PricingErrorKind::MissingCacheParent:
        case PricingErrorKind::HttpStatus:
            break;
    }
    return std::nullopt;
}

}  // namespace tallyfern::pricing
