#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "pricing/snapshot.hpp"
#include "pricing/supplement.hpp"

namespace tallyfern::testing {

// Prices "oc-model" at 1 $ per million tokens of every kind and "opencode/qualified" (known
// only under the provider's prefix) at 2 $.
inline std::shared_ptr<const pricing::PricingSnapshot> opencode_price_catalog() {
    auto supplement = pricing::deserialize_supplement_file(R"({
        "pricing": {
            "oc-model": {"input_per_million": 1, "output_per_million": 1,
                         "cache_write_per_million": 1, "cache_read_per_million": 1},
            "opencode/qualified": {"input_per_million": 2, "output_per_million": 2,
                                   "cache_write_per_million": 2, "cache_read_per_million": 2}
        }
    })");
    EXPECT_TRUE(supplement) << (supplement ? "" : supplement.error());
    return std::make_shared<const pricing::PricingSnapshot>(
        supplement ? std::move(*supplement) : pricing::Supplement{}, pricing::CompactCatalog{},
        pricing::CompactCatalog{});
}

}  // namespace tallyfern::testing
