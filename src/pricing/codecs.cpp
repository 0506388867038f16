#include "pricing/codecs.hpp"

#include <array>
#include <map>
#include <vector>

#include <nlohmann/json.hpp>

namespace tallyfern::pricing {

namespace {

using Json = nlohmann::json;

// What a feed's parser reports for one value: its kind, and the number when it is one.
struct Scalar {
    bool object = false;
    std::optional<double> number;
};

// Walks a feed with nlohmann's event parser and hands each value to the decoder with its place
// (the keys of the objects around it), so no tree of the document is ever built: memory stays
// with the records kept. A repeated key behaves as in a parsed tree: the later value wins.
template <class Decoder>
class FeedEvents final : public nlohmann::json_sax<Json> {
  public:
    explicit FeedEvents(Decoder& decoder) : decoder_(decoder) {}

    bool null() override { return value(Scalar{}); }
    bool boolean(bool) override { return value(Scalar{}); }
    bool number_integer(number_integer_t n) override {
        return value(Scalar{false, static_cast<double>(n)});
    }
    bool number_unsigned(number_unsigned_t n) override {
        return value(Scalar{false, static_cast<double>(n)});
    }
    bool number_float(number_float_t n, const string_t&) override {
        return value(Scalar{false, n});
    }
    bool string(string_t&) override { return value(Scalar{}); }
    bool binary(binary_t&) override { return value(Scalar{}); }
    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool key(string_t& key) override {
        if (depth_ <= kKeptDepth) {
            frames_[depth_ - 1].key = std::move(key);
        }
        return true;
    }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& error) override {
        error_ = error.what();
        return false;
    }

    const std::optional<std::string>& error() const { return error_; }

    // Whether the value at `depth` sits in objects all the way up, so keys name its place.
    bool in_objects(std::size_t depth) const {
        for (std::size_t i = 0; i < depth; ++i) {
            if (!frames_[i].object) {
                return false;
            }
        }
        return true;
    }
    // The key of the value at depth i + 1 (inside the object at depth i).
    const std::string& key_at(std::size_t i) const { return frames_[i].key; }

  private:
    // Places deeper than this are of no interest to any feed.
    static constexpr std::size_t kKeptDepth = 6;

    struct Frame {
        bool object = false;
        std::string key;
    };

    bool value(const Scalar& scalar) {
        if (depth_ <= kKeptDepth) {
            decoder_.value(*this, depth_, scalar);
        }
        return true;
    }
    bool open(bool object) {
        value(Scalar{object, std::nullopt});
        if (depth_ < kKeptDepth) {
            frames_[depth_] = Frame{object, {}};
        }
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        if (depth_ <= kKeptDepth) {
            decoder_.closed(*this, depth_);
        }
        return true;
    }

    Decoder& decoder_;
    std::array<Frame, kKeptDepth> frames_{};
    std::size_t depth_ = 0;
    std::optional<std::string> error_;
};

// Runs the decoder over the feed: invalid JSON first, then a root that is not an object.
template <class Decoder>
std::optional<FeedError> run_feed(std::string_view bytes, Decoder& decoder) {
    FeedEvents<Decoder> events(decoder);
    const bool parsed = Json::sax_parse(bytes.begin(), bytes.end(), &events);
    if (!parsed || events.error()) {
        return FeedError::invalid_json(events.error().value_or("parse failed"));
    }
    if (!decoder.root_is_object) {
        return FeedError::not_an_object();
    }
    return std::nullopt;
}

// The LiteLLM file: {model name: {field: per-token price, ...}, ...}.
struct LiteLlmDecoder {
    enum Field : std::size_t {
        kInput,
        kOutput,
        kCacheWrite,
        kCacheRead,
        kInputAbove,
        kOutputAbove,
        kCacheWriteAbove,
        kCacheReadAbove,
        kFieldCount
    };
    static constexpr std::array<std::string_view, kFieldCount> kFieldNames{
        "input_cost_per_token",
        "output_cost_per_token",
        "cache_creation_input_token_cost",
        "cache_read_input_token_cost",
        "input_cost_per_token_above_200k_tokens",
        "output_cost_per_token_above_200k_tokens",
        "cache_creation_input_token_cost_above_200k_tokens",
        "cache_read_input_token_cost_above_200k_tokens"};

    bool root_is_object = false;
    CompactCatalog catalog;
    // The entry being read.
    std::array<std::optional<double>, kFieldCount> fields{};
    bool specific_is_object = false;
    std::optional<double> fast;

    template <class Events>
    void value(const Events& events, std::size_t depth, const Scalar& v) {
        if (depth == 0) {
            root_is_object = v.object;
            return;
        }
        if (!events.in_objects(depth)) {
            return;
        }
        if (depth == 1) {
            if (v.object) {
                fields = {};
                specific_is_object = false;
                fast.reset();
            } else {
                catalog.models.erase(events.key_at(0));
            }
        } else if (depth == 2) {
            const std::string& key = events.key_at(1);
            if (key == "provider_specific_entry") {
                specific_is_object = v.object;
                fast.reset();
                return;
            }
            for (std::size_t f = 0; f < kFieldCount; ++f) {
                if (key == kFieldNames[f]) {
                    fields[f] = v.number;
                }
            }
        } else if (depth == 3 && events.key_at(1) == "provider_specific_entry" &&
                   events.key_at(2) == "fast") {
            fast = v.number;
        }
    }

    template <class Events>
    void closed(const Events& events, std::size_t depth) {
        if (depth != 1 || !events.in_objects(1)) {
            return;
        }
        if (auto price = entry_price()) {
            catalog.models.insert_or_assign(events.key_at(0), *price);
        } else {
            catalog.models.erase(events.key_at(0));
        }
    }

    static std::optional<double> scaled(std::optional<double> per_token) {
        if (!per_token) {
            return std::nullopt;
        }
        return *per_token * 1'000'000.0;
    }

    std::optional<ModelPrice> entry_price() const {
        const auto input = fields[kInput];
        const auto output = fields[kOutput];
        if (!input || !output) {
            return std::nullopt;
        }
        ModelPrice price;
        price.input = *input * 1'000'000.0;
        price.output = *output * 1'000'000.0;
        price.cache_write = fields[kCacheWrite].value_or(*input) * 1'000'000.0;
        if (const auto read = fields[kCacheRead]) {
            price.cache_read = *read * 1'000'000.0;
        } else {
            price.cache_read = derived_cache_read(*input) * 1'000'000.0;
            price.cache_read_stated = false;
        }
        price.input_above = scaled(fields[kInputAbove]);
        price.output_above = scaled(fields[kOutputAbove]);
        price.cache_write_above = scaled(fields[kCacheWriteAbove]);
        price.cache_read_above = scaled(fields[kCacheReadAbove]);
        if (specific_is_object) {
            price.fast_multiplier = fast.value_or(1.0);
        }
        return price;
    }
};

// The models_dev document: {provider: {"models": {model id: {"cost": {...}}}}}.
struct ModelsDevDecoder {
    enum Field : std::size_t { kInput, kOutput, kCacheWrite, kCacheRead, kFieldCount };
    static constexpr std::array<std::string_view, kFieldCount> kFieldNames{
        "input", "output", "cache_write", "cache_read"};

    bool root_is_object = false;
    // Each provider's usable models; a repeated provider key replaces the earlier one whole.
    std::map<std::string, std::map<std::string, ModelPrice>, std::less<>> providers;
    // The provider, its "models" object and the model being read.
    std::map<std::string, ModelPrice> models;
    bool cost_is_object = false;
    std::array<std::optional<double>, kFieldCount> cost{};

    template <class Events>
    void value(const Events& events, std::size_t depth, const Scalar& v) {
        if (depth == 0) {
            root_is_object = v.object;
            return;
        }
        if (!events.in_objects(depth)) {
            return;
        }
        if (depth == 1) {
            models.clear();
            if (!v.object) {
                providers.erase(events.key_at(0));
            }
        } else if (depth == 2) {
            if (events.key_at(1) == "models") {
                models.clear();  // a later "models" member replaces an earlier one
            }
        } else if (events.key_at(1) != "models") {
            return;
        } else if (depth == 3) {
            cost_is_object = false;
            cost = {};
            if (!v.object) {
                models.erase(events.key_at(2));
            }
        } else if (depth == 4) {
            if (events.key_at(3) == "cost") {
                cost_is_object = v.object;
                cost = {};
            }
        } else if (depth == 5 && events.key_at(3) == "cost") {
            const std::string& key = events.key_at(4);
            for (std::size_t f = 0; f < kFieldCount; ++f) {
                if (key == kFieldNames[f]) {
                    cost[f] = v.number;
                }
            }
        }
    }

    template <class Events>
    void closed(const Events& events, std::size_t depth) {
        if (depth == 1 && events.in_objects(1)) {
            providers.insert_or_assign(events.key_at(0), std::move(models));
            models.clear();
        } else if (depth == 3 && events.in_objects(3) && events.key_at(1) == "models") {
            if (auto price = model_price()) {
                models.insert_or_assign(events.key_at(2), *price);
            } else {
                models.erase(events.key_at(2));
            }
        }
    }

    std::optional<ModelPrice> model_price() const {
        const auto input = cost[kInput];
        const auto output = cost[kOutput];
        if (!cost_is_object || !input || !output) {
            return std::nullopt;
        }
        ModelPrice price;
        price.input = *input;
        price.output = *output;
        price.cache_write = cost[kCacheWrite].value_or(*input);
        if (const auto read = cost[kCacheRead]) {
            price.cache_read = *read;
        } else {
            price.cache_read = derived_cache_read(*input);
            price.cache_read_stated = false;
        }
        return price;
    }
};

}  // namespace

std::expected<CompactCatalog, FeedError> pricing_decode_litellm(std::string_view bytes) {
    LiteLlmDecoder decoder;
    if (auto error = run_feed(bytes, decoder)) {
        return std::unexpected(std::move(*error));
    }
    if (decoder.catalog.models.empty()) {
        return std::unexpected(FeedError::no_usable_entries());
    }
    return std::move(decoder.catalog);
}

std::expected<CompactCatalog, FeedError> pricing_decode_models_dev(std::string_view bytes) {
    ModelsDevDecoder decoder;
    if (auto error = run_feed(bytes, decoder)) {
        return std::unexpected(std::move(*error));
    }
    CompactCatalog catalog;
    // Providers in ascending byte order of their ids; the first to list a model wins.
    for (auto& [provider_id, models] : decoder.providers) {
        for (auto& [model_id, price] : models) {
            catalog.models.emplace(model_id, price);
        }
    }
    if (catalog.models.empty()) {
        return std::unexpected(FeedError::no_usable_entries());
    }
    return catalog;
}

}  // namespace tallyfern::pricing
