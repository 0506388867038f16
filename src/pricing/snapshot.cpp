#include "pricing/snapshot.hpp"

#include <limits>

namespace tallyfern::pricing {

namespace {

constexpr std::string_view kFastSuffix = "-fast";

bool is_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t sum = a + b;
    return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

template <class Map>
const ModelPrice* find_exact(const Map& models, std::string_view name) {
    const auto it = models.find(name);
    return it == models.end() ? nullptr : &it->second;
}

bool related_normalized(std::string_view key, std::string_view normalized_key,
                        std::string_view name, std::string_view normalized_name) {
    return contains_model_token(name, key) || contains_model_token(key, name) ||
           contains_model_token(normalized_name, normalized_key) ||
           contains_model_token(normalized_key, normalized_name);
}

// Keeps the better of two related keys: the longer, else the byte-wise smaller.
bool better_key(std::string_view candidate, std::string_view best) {
    if (candidate.size() != best.size()) {
        return candidate.size() > best.size();
    }
    return candidate < best;
}

ModelPrice scaled_price(const ModelPrice& base, double factor) {
    ModelPrice price = base;
    price.input *= factor;
    price.output *= factor;
    price.cache_write *= factor;
    price.cache_read *= factor;
    for (std::optional<double>* above : {&price.input_above, &price.output_above,
                                         &price.cache_write_above, &price.cache_read_above}) {
        if (*above) {
            **above *= factor;
        }
    }
    price.fast_multiplier = 1.0;
    return price;
}

std::optional<ModelPrice> resolve_fast_variant(const PricingSnapshot& snapshot,
                                               std::string_view base) {
    const ModelPrice* price = find_exact(snapshot.supplement().pricing, base);
    std::string_view key = base;
    if (price == nullptr) {
        price = find_exact(snapshot.litellm().models, base);
    }
    if (price == nullptr) {
        if (const auto family = pricing_family_match(snapshot.litellm_family_keys(), base)) {
            key = family->first;
            price = family->second;
        }
    }
    if (price == nullptr) {
        price = find_exact(snapshot.models_dev().models, base);
    }
    if (price == nullptr) {
        return std::nullopt;
    }
    std::optional<double> factor;
    if (price->fast_multiplier != 1.0) {
        factor = price->fast_multiplier;
    } else {
        factor = pricing_fast_multiplier(snapshot, key);
        if (!factor) {
            factor = pricing_fast_multiplier(snapshot, base);
        }
    }
    if (!factor) {
        return std::nullopt;
    }
    return scaled_price(*price, *factor);
}

}  // namespace

PricingSnapshot::PricingSnapshot(Supplement supplement, CompactCatalog litellm,
                                 CompactCatalog models_dev)
    : supplement_(std::move(supplement)),
      litellm_(std::move(litellm)),
      models_dev_(std::move(models_dev)) {
    if (supplement_.normalized_fast_multipliers.size() != supplement_.fast_multipliers.size()) {
        index_fast_multipliers(supplement_);
    }
    litellm_family_.reserve(litellm_.models.size());
    for (const auto& [key, price] : litellm_.models) {
        litellm_family_.push_back(FamilyKey{key, pricing_normalize_model_name(key), &price});
    }
}

std::optional<std::optional<ModelPrice>> PricingSnapshot::memo_find(std::string_view name) const {
    std::optional<ModelPrice> answer;
    if (!memo_.get(name, answer)) {
        return std::nullopt;
    }
    return answer;
}

bool PricingSnapshot::memo_get(std::string_view name, std::optional<ModelPrice>& out) const {
    return memo_.get(name, out);
}

std::optional<std::string> PricingSnapshot::alias_target(std::string_view name) const {
    std::optional<std::string> target;
    if (!alias_memo_.get(name, target)) {
        target = supplement_alias_target(supplement_, name);
        alias_memo_.store(name, target);
    }
    return target;
}

void PricingSnapshot::memo_store(std::string_view name,
                                 const std::optional<ModelPrice>& answer) const {
    memo_.store(name, answer);
}

bool contains_model_token(std::string_view text, std::string_view needle) {
    if (needle.empty() || needle.size() > text.size()) {
        return false;
    }
    const bool needle_ends_in_digit = is_digit(needle.back());
    for (std::size_t i = text.find(needle); i != std::string_view::npos;
         i = text.find(needle, i + 1)) {
        if (i > 0 && is_alnum(text[i - 1])) {
            continue;
        }
        const std::size_t e = i + needle.size();
        if (e == text.size()) {
            return true;
        }
        const char next = text[e];
        if (is_alnum(next)) {
            continue;
        }
        if ((next == '-' || next == '.') && needle_ends_in_digit && e + 1 < text.size()) {
            std::size_t run = 0;
            while (e + 1 + run < text.size() && is_digit(text[e + 1 + run])) {
                ++run;
            }
            if (run == 0) {
                return true;
            }
            if (e + 1 + run == text.size()) {
                if (run == 8) {
                    return true;
                }
                continue;
            }
            if (run == 8 && !is_alnum(text[e + 1 + run])) {
                return true;
            }
            continue;
        }
        return true;
    }
    return false;
}

bool pricing_names_related(std::string_view key, std::string_view name) {
    const std::string normalized_key = pricing_normalize_model_name(key);
    const std::string normalized_name = pricing_normalize_model_name(name);
    return related_normalized(key, normalized_key, name, normalized_name);
}

std::optional<std::pair<std::string_view, const ModelPrice*>> pricing_family_match(
    const std::vector<PricingSnapshot::FamilyKey>& keys, std::string_view name) {
    const std::string normalized_name = pricing_normalize_model_name(name);
    const PricingSnapshot::FamilyKey* best = nullptr;
    for (const auto& candidate : keys) {
        if (best != nullptr && !better_key(candidate.key, best->key)) {
            continue;
        }
        if (related_normalized(candidate.key, candidate.normalized, name, normalized_name)) {
            best = &candidate;
        }
    }
    if (best == nullptr) {
        return std::nullopt;
    }
    return std::pair{best->key, best->price};
}

std::optional<std::pair<std::string_view, const ModelPrice*>> pricing_family_match(
    const std::map<std::string, ModelPrice, std::less<>>& models, std::string_view name) {
    std::vector<PricingSnapshot::FamilyKey> keys;
    keys.reserve(models.size());
    for (const auto& [key, price] : models) {
        keys.push_back({key, pricing_normalize_model_name(key), &price});
    }
    return pricing_family_match(keys, name);
}

std::optional<ModelPrice> pricing_resolve_model_price(const PricingSnapshot& snapshot,
                                                      std::string_view name) {
    if (const ModelPrice* price = find_exact(snapshot.supplement().pricing, name)) {
        return *price;
    }
    if (const ModelPrice* price = find_exact(snapshot.litellm().models, name)) {
        return *price;
    }
    const bool fast_name = name.ends_with(kFastSuffix);
    if (fast_name && name.size() > kFastSuffix.size()) {
        if (auto price =
                resolve_fast_variant(snapshot, name.substr(0, name.size() - kFastSuffix.size()))) {
            return price;
        }
    }
    if (!fast_name) {
        if (const auto family = pricing_family_match(snapshot.litellm_family_keys(), name)) {
            return *family->second;
        }
    }
    if (const ModelPrice* price = find_exact(snapshot.models_dev().models, name)) {
        return *price;
    }
    return std::nullopt;
}

std::optional<ModelPrice> lookup_model_price(const PricingSnapshot& snapshot,
                                             std::string_view name) {
    std::optional<ModelPrice> answer;
    if (snapshot.memo_get(name, answer)) {
        return answer;
    }
    if (const auto target = pricing_alias_target(snapshot, name); target && *target != name) {
        answer = pricing_resolve_model_price(snapshot, *target);
    }
    if (!answer) {
        answer = pricing_resolve_model_price(snapshot, name);
    }
    snapshot.memo_store(name, answer);
    return answer;
}

std::optional<std::string> pricing_alias_target(const PricingSnapshot& snapshot,
                                                std::string_view name) {
    return snapshot.alias_target(name);
}

std::optional<double> pricing_fast_multiplier(const PricingSnapshot& snapshot,
                                              std::string_view name) {
    return supplement_fast_multiplier(snapshot.supplement(), name);
}

double token_cost(const ModelPrice& price, const TokenCounts& counts, bool tiered) {
    double in = price.input;
    double out = price.output;
    double cw = price.cache_write;
    double cr = price.cache_read;
    if (tiered) {
        std::uint64_t context = saturating_add(counts.input, counts.cache_write_5m);
        context = saturating_add(context, counts.cache_write_1h);
        context = saturating_add(context, counts.cache_read);
        if (context > price.threshold) {
            in = price.input_above.value_or(in);
            out = price.output_above.value_or(out);
            cw = price.cache_write_above.value_or(cw);
            cr = price.cache_read_above.value_or(cr);
        }
    }
    const double multiplier = counts.fast ? price.fast_multiplier : 1.0;
    const double sum =
        ((static_cast<double>(counts.input) * in + static_cast<double>(counts.output) * out) +
         static_cast<double>(counts.cache_write_5m) * cw +
         static_cast<double>(counts.cache_write_1h) * (2.0 * in) +
         static_cast<double>(counts.cache_read) * cr);
    return sum / 1'000'000.0 * multiplier;
}

CostEstimate estimate_token_cost(const PricingSnapshot& snapshot, std::string_view model,
                                 const TokenCounts& counts, bool tiered) {
    const auto price = lookup_model_price(snapshot, model);
    if (!price) {
        return {};
    }
    return {true, token_cost(*price, counts, tiered)};
}

}  // namespace tallyfern::pricing
