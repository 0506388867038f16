#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pricing/compact_catalog.hpp"
#include "pricing/lookup_memo.hpp"
#include "pricing/model_price.hpp"
#include "pricing/supplement.hpp"

namespace tallyfern::pricing {

// The token counts of one request.
struct TokenCounts {
    std::uint64_t input = 0;
    std::uint64_t cache_write_5m = 0;
    std::uint64_t cache_write_1h = 0;
    std::uint64_t cache_read = 0;
    std::uint64_t output = 0;
    bool fast = false;  // the request ran in fast mode
};

// The price tables of one load. Never changes after it is built, apart from the memo of looked
// up names; shared by reference count, read by any number of threads without locking.
class PricingSnapshot {
  public:
    PricingSnapshot(Supplement supplement, CompactCatalog litellm, CompactCatalog models_dev);
    PricingSnapshot(const PricingSnapshot&) = delete;
    PricingSnapshot& operator=(const PricingSnapshot&) = delete;

    const Supplement& supplement() const { return supplement_; }
    const CompactCatalog& litellm() const { return litellm_; }
    const CompactCatalog& models_dev() const { return models_dev_; }

    // The LiteLLM keys with their normalised spelling, for the family match.
    struct FamilyKey {
        std::string_view key;
        std::string normalized;
        const ModelPrice* price;
    };
    const std::vector<FamilyKey>& litellm_family_keys() const { return litellm_family_; }

    // The memo: the answer remembered for a name as asked, if any.
    std::optional<std::optional<ModelPrice>> memo_find(std::string_view name) const;
    void memo_store(std::string_view name, const std::optional<ModelPrice>& answer) const;
    // The remembered answer for a name copied into `out`; false when none is remembered.
    bool memo_get(std::string_view name, std::optional<ModelPrice>& out) const;

    // The canonical name of the first matching alias rule, remembered per name.
    std::optional<std::string> alias_target(std::string_view name) const;

  private:
    Supplement supplement_;
    CompactCatalog litellm_;
    CompactCatalog models_dev_;
    std::vector<FamilyKey> litellm_family_;
    mutable LookupMemo<std::optional<ModelPrice>> memo_;
    // Alias targets too: collectors ask for them once per log event.
    mutable LookupMemo<std::optional<std::string>> alias_memo_;
};

// The price of a model name: memoised, alias rules first.
std::optional<ModelPrice> lookup_model_price(const PricingSnapshot& snapshot,
                                             std::string_view name);

// The resolution order without memo or alias rules: supplement, LiteLLM, fast variant, family
// match over LiteLLM, models_dev.
std::optional<ModelPrice> pricing_resolve_model_price(const PricingSnapshot& snapshot,
                                                      std::string_view name);

// The longest related key of the catalog (byte-wise smaller on equal length) with its price.
std::optional<std::pair<std::string_view, const ModelPrice*>> pricing_family_match(
    const std::map<std::string, ModelPrice, std::less<>>& models, std::string_view name);
std::optional<std::pair<std::string_view, const ModelPrice*>> pricing_family_match(
    const std::vector<PricingSnapshot::FamilyKey>& keys, std::string_view name);

// Whether a catalog key and a name belong to one model family.
bool pricing_names_related(std::string_view key, std::string_view name);

// Whether the text holds the needle as a whole token (ASCII letters and digits bound tokens); a
// needle ending in a digit does not match before a further version number, but does before an
// 8-digit date.
bool contains_model_token(std::string_view text, std::string_view needle);

// The canonical name of the first alias rule that matches the name.
std::optional<std::string> pricing_alias_target(const PricingSnapshot& snapshot,
                                                std::string_view name);
// The supplement's fast-mode factor for a name.
std::optional<double> pricing_fast_multiplier(const PricingSnapshot& snapshot,
                                              std::string_view name);

struct CostEstimate {
    bool found = false;
    double cost_usd = 0.0;
};

// The estimated cost in US dollars of one request; found is false (and the cost 0) when no
// price exists. With `tiered`, a context above the threshold takes the above-threshold prices.
CostEstimate estimate_token_cost(const PricingSnapshot& snapshot, std::string_view model,
                                 const TokenCounts& counts, bool tiered);

// The cost formula alone, for a price already found.
double token_cost(const ModelPrice& price, const TokenCounts& counts, bool tiered);

}  // namespace tallyfern::pricing
