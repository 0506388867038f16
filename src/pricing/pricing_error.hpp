#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include "pricing/feed_error.hpp"

namespace tallyfern::pricing {

enum class PricingErrorKind {
    MissingCacheParent,
    Io,
    Codec,
    Supplement,
    Request,
    HttpStatus,
    Json
};

// The error of the pricing service. What each variant carries sits in the matching member.
struct PricingError {
    PricingErrorKind kind = PricingErrorKind::Io;
    std::error_code io_error;  // Io
    FeedError feed_error;      // Codec
    std::string detail;        // Supplement, Json: the JSON error; Request: the client's error
    std::uint16_t status = 0;  // HttpStatus

    static PricingError of(PricingErrorKind kind) {
        PricingError e;
        e.kind = kind;
        return e;
    }
    static PricingError missing_cache_parent() { return of(PricingErrorKind::MissingCacheParent); }
    static PricingError io(std::error_code error) {
        PricingError e = of(PricingErrorKind::Io);
        e.io_error = error;
        return e;
    }
    static PricingError codec(FeedError error) {
        PricingError e = of(PricingErrorKind::Codec);
        e.feed_error = std::move(error);
        return e;
    }
    static PricingError supplement(std::string json_error) {
        PricingError e = of(PricingErrorKind::Supplement);
        e.detail = std::move(json_error);
        return e;
    }
    static PricingError request(std::string client_error) {
        PricingError e = of(PricingErrorKind::Request);
        e.detail = std::move(client_error);
        return e;
    }
    static PricingError http_status(std::uint16_t status) {
        PricingError e = of(PricingErrorKind::HttpStatus);
        e.status = status;
        return e;
    }
    static PricingError json(std::string json_error) {
        PricingError e = of(PricingErrorKind::Json);
        e.detail = std::move(json_error);
        return e;
    }
};

// The display text, e.g. "Pricing endpoint returned HTTP 503.".
std::string pricing_error_text(const PricingError& error);

// The text of the carried error of Io, Codec with InvalidJson, Supplement, Request and Json;
// nothing for the others.
std::optional<std::string> pricing_error_source(const PricingError& error);

}  // namespace tallyfern::pricing
