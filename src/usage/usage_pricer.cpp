#include "usage/usage_pricer.hpp"

#include "pricing/snapshot.hpp"

namespace tallyfern::usage {

std::optional<double> SnapshotUsagePricer::estimate_token_cost(std::string_view model,
                                                               const PricedTokens& tokens,
                                                               bool tiered) const {
    pricing::TokenCounts counts;
    counts.input = tokens.input;
    counts.cache_write_5m = tokens.cache_write_5m;
    counts.cache_write_1h = tokens.cache_write_1h;
    counts.cache_read = tokens.cache_read;
    counts.output = tokens.output;
    counts.fast = tokens.fast;
    const pricing::CostEstimate estimate =
        pricing::estimate_token_cost(snapshot_, model, counts, tiered);
    if (!estimate.found) {
        return std::nullopt;
    }
    return estimate.cost_usd;
}

}  // namespace tallyfern::usage
