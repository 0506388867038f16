#include "pricing/codecs.hpp"

#include <nlohmann/json.hpp>

namespace tallyfern::pricing {

namespace {

using Json = nlohmann::json;

std::expected<Json, FeedError> parse_feed(std::string_view bytes) {
    try {
        Json root = Json::parse(bytes.begin(), bytes.end());
        if (!root.is_object()) {
            return std::unexpected(FeedError::not_an_object());
        }
        return root;
    } catch (const Json::exception& e) {
        return std::unexpected(FeedError::invalid_json(e.what()));
    }
}

// The member's value when it is a JSON number (integer or fraction).
std::optional<double> number_at(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) {
        return std::nullopt;
    }
    return it->get<double>();
}

std::optional<double> scaled(std::optional<double> per_token) {
    if (!per_token) {
        return std::nullopt;
    }
    return *per_token * 1'000'000.0;
}

std::optional<ModelPrice> litellm_price(const Json& entry) {
    const auto input = number_at(entry, "input_cost_per_token");
    const auto output = number_at(entry, "output_cost_per_token");
    if (!input || !output) {
        return std::nullopt;
    }
    ModelPrice price;
    price.input = *input * 1'000'000.0;
    price.output = *output * 1'000'000.0;
    price.cache_write =
        number_at(entry, "cache_creation_input_token_cost").value_or(*input) * 1'000'000.0;
    if (const auto read = number_at(entry, "cache_read_input_token_cost")) {
        price.cache_read = *read * 1'000'000.0;
    } else {
        price.cache_read = derived_cache_read(*input) * 1'000'000.0;
        price.cache_read_stated = false;
    }
    price.input_above = scaled(number_at(entry, "input_cost_per_token_above_200k_tokens"));
    price.output_above = scaled(number_at(entry, "output_cost_per_token_above_200k_tokens"));
    price.cache_write_above =
        scaled(number_at(entry, "cache_creation_input_token_cost_above_200k_tokens"));
    price.cache_read_above =
        scaled(number_at(entry, "cache_read_input_token_cost_above_200k_tokens"));
    const auto specific = entry.find("provider_specific_entry");
    if (specific != entry.end() && specific->is_object()) {
        price.fast_multiplier = number_at(*specific, "fast").value_or(1.0);
    }
    return price;
}

}  // namespace

std::expected<CompactCatalog, FeedError> pricing_decode_litellm(std::string_view bytes) {
    auto root = parse_feed(bytes);
    if (!root) {
        return std::unexpected(std::move(root.error()));
    }
    CompactCatalog catalog;
    // Objects keep their members sorted by key, so this visits names in ascending byte order.
    for (const auto& [name, entry] : root->items()) {
        if (!entry.is_object()) {
            continue;
        }
        if (auto price = litellm_price(entry)) {
            catalog.models.insert_or_assign(name, *price);
        }
    }
    if (catalog.models.empty()) {
        return std::unexpected(FeedError::no_usable_entries());
    }
    return catalog;
}

std::expected<CompactCatalog, FeedError> pricing_decode_models_dev(std::string_view bytes) {
    auto root = parse_feed(bytes);
    if (!root) {
        return std::unexpected(std::move(root.error()));
    }
    CompactCatalog catalog;
    for (const auto& [provider_id, provider] : root->items()) {
        if (!provider.is_object()) {
            continue;
        }
        const auto models = provider.find("models");
        if (models == provider.end() || !models->is_object()) {
            continue;
        }
        for (const auto& [model_id, model] : models->items()) {
            if (catalog.models.contains(model_id) || !model.is_object()) {
                continue;
            }
            const auto cost = model.find("cost");
            if (cost == model.end() || !cost->is_object()) {
                continue;
            }
            const auto input = number_at(*cost, "input");
            const auto output = number_at(*cost, "output");
            if (!input || !output) {
                continue;
            }
            ModelPrice price;
            price.input = *input;
            price.output = *output;
            price.cache_write = number_at(*cost, "cache_write").value_or(*input);
            if (const auto read = number_at(*cost, "cache_read")) {
                price.cache_read = *read;
            } else {
                price.cache_read = derived_cache_read(*input);
                price.cache_read_stated = false;
            }
            catalog.models.emplace(model_id, price);
        }
    }
    if (catalog.models.empty()) {
        return std::unexpected(FeedError::no_usable_entries());
    }
    return catalog;
}

}  // namespace tallyfern::pricing
