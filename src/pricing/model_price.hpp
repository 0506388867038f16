#pragma once

// The price records shared by the pricing catalogs and the data model. Kept free of heavy
// includes so that any area can use them.

#include <cstdint>
#include <optional>

namespace tallyfern::pricing {

// Every price built by the pricing code applies its above-threshold prices past this context.
inline constexpr std::uint64_t kPriceThreshold = 200000;

// The prices of one model in US dollars per million tokens.
struct ModelPrice {
    std::optional<double> input_above;
    std::optional<double> output_above;
    std::optional<double> cache_write_above;
    std::optional<double> cache_read_above;
    double input = 0.0;
    double output = 0.0;
    double cache_write = 0.0;  // the five-minute cache write
    double cache_read = 0.0;
    std::uint64_t threshold = kPriceThreshold;
    double fast_multiplier = 1.0;
    // False when the cache-read price was derived as 0.1 x input rather than stated by the source.
    bool cache_read_stated = true;

    friend bool operator==(const ModelPrice&, const ModelPrice&) = default;
};

// One priced model of the pricing supplement, per million tokens.
struct SupplementEntry {
    double input_per_million = 0.0;
    double output_per_million = 0.0;
    std::optional<double> cache_write_per_million;
    std::optional<double> cache_read_per_million;
};

// One model of a compact price catalog (keys i, o, cw, cr, ia, oa, cwa, cra, fast, cre).
struct CompactModel {
    double i = 0.0;
    double o = 0.0;
    double cw = 0.0;
    double cr = 0.0;
    std::optional<double> ia;
    std::optional<double> oa;
    std::optional<double> cwa;
    std::optional<double> cra;
    std::optional<double> fast;
    std::optional<bool> cre;
};

// The input price times the double 0.1 (so 3 gives 0.30000000000000004).
inline double derived_cache_read(double input) {
    return input * 0.1;
}

inline ModelPrice model_price_from(const SupplementEntry& entry) {
    ModelPrice price;
    price.input = entry.input_per_million;
    price.output = entry.output_per_million;
    price.cache_write = entry.cache_write_per_million.value_or(entry.input_per_million);
    price.cache_read_stated = entry.cache_read_per_million.has_value();
    price.cache_read =
        entry.cache_read_per_million.value_or(derived_cache_read(entry.input_per_million));
    return price;
}

inline ModelPrice model_price_from(const CompactModel& model) {
    ModelPrice price;
    price.input_above = model.ia;
    price.output_above = model.oa;
    price.cache_write_above = model.cwa;
    price.cache_read_above = model.cra;
    price.input = model.i;
    price.output = model.o;
    price.cache_write = model.cw;
    price.cache_read = model.cr;
    price.fast_multiplier = model.fast.value_or(1.0);
    price.cache_read_stated = model.cre.value_or(true);
    return price;
}

// The compact form of a price: above-threshold keys only when present, "fast" only when the
// multiplier is not 1.0, "cre" only (as false) for a derived cache-read price.
inline CompactModel compact_model_from(const ModelPrice& price) {
    CompactModel model;
    model.i = price.input;
    model.o = price.output;
    model.cw = price.cache_write;
    model.cr = price.cache_read;
    model.ia = price.input_above;
    model.oa = price.output_above;
    model.cwa = price.cache_write_above;
    model.cra = price.cache_read_above;
    if (price.fast_multiplier != 1.0) {
        model.fast = price.fast_multiplier;
    }
    if (!price.cache_read_stated) {
        model.cre = false;
    }
    return model;
}

}  // namespace tallyfern::pricing
