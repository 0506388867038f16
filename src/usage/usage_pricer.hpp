#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tallyfern::pricing {
class PricingSnapshot;
}

namespace tallyfern::usage {

// The token counts of one request, as the usage collectors price them.
struct PricedTokens {
    std::uint64_t input = 0;
    std::uint64_t cache_write_5m = 0;
    std::uint64_t cache_write_1h = 0;
    std::uint64_t cache_read = 0;
    std::uint64_t output = 0;
    bool fast = false;
};

// Prices token counts for a model; the collectors take it so that tests can set the prices.
class UsagePricer {
  public:
    virtual ~UsagePricer() = default;
    // The estimated cost in US dollars, or nothing when the model has no price. `tiered` lets
    // above-threshold prices apply.
    virtual std::optional<double> estimate_token_cost(std::string_view model,
                                                      const PricedTokens& tokens,
                                                      bool tiered) const = 0;
};

// Prices from a loaded price catalog snapshot.
class SnapshotUsagePricer final : public UsagePricer {
  public:
    explicit SnapshotUsagePricer(const pricing::PricingSnapshot& snapshot) : snapshot_(snapshot) {}
    std::optional<double> estimate_token_cost(std::string_view model, const PricedTokens& tokens,
                                              bool tiered) const override;

  private:
    const pricing::PricingSnapshot& snapshot_;
};

}  // namespace tallyfern::usage
