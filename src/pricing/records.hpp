#pragma once

// The JSON record forms of the pricing documents, for the shared record reader and writer.

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "model/json_read.hpp"
#include "pricing/fetch_state.hpp"
#include "pricing/model_price.hpp"
#include "pricing/supplement.hpp"

namespace tallyfern::pricing {

// The supplement document as written.
struct SupplementFile {
    std::optional<std::string> updated_at;
    std::map<std::string, SupplementEntry, std::less<>> pricing;
    std::optional<std::map<std::string, double, std::less<>>> fast_multipliers;
    std::optional<std::vector<SupplementRule>> alias_rules;
};

// A compact catalog file as written; each model object is read as a CompactModel and kept as
// the ModelPrice it stands for.
struct CompactCatalogFile {
    std::optional<std::string> retrieved_at;
    std::map<std::string, ModelPrice, std::less<>> models;
};

}  // namespace tallyfern::pricing

namespace tallyfern::json {

template <>
struct RecordTraits<pricing::SupplementEntry> {
    using T = pricing::SupplementEntry;
    static constexpr std::string_view name = "SupplementEntry";
    static constexpr auto fields = std::tuple{
        required("input_per_million", &T::input_per_million),
        required("output_per_million", &T::output_per_million),
        defaulted("cache_write_per_million", &T::cache_write_per_million),
        defaulted("cache_read_per_million", &T::cache_read_per_million),
    };
};

template <>
struct RecordTraits<pricing::SupplementRule> {
    using T = pricing::SupplementRule;
    static constexpr std::string_view name = "SupplementRule";
    static constexpr auto fields = std::tuple{
        required("pattern", &T::pattern),
        required("canonical", &T::canonical),
    };
};

template <>
struct RecordTraits<pricing::SupplementFile> {
    using T = pricing::SupplementFile;
    static constexpr std::string_view name = "SupplementFile";
    static constexpr auto fields = std::tuple{
        defaulted("updated_at", &T::updated_at),
        required("pricing", &T::pricing),
        defaulted("fast_multipliers", &T::fast_multipliers),
        defaulted("alias_rules", &T::alias_rules),
    };
};

template <>
struct RecordTraits<pricing::CompactModel> {
    using T = pricing::CompactModel;
    static constexpr std::string_view name = "CompactModel";
    static constexpr auto fields = std::tuple{
        required("i", &T::i),
        required("o", &T::o),
        required("cw", &T::cw),
        required("cr", &T::cr),
        defaulted("ia", &T::ia).omit_if_absent(),
        defaulted("oa", &T::oa).omit_if_absent(),
        defaulted("cwa", &T::cwa).omit_if_absent(),
        defaulted("cra", &T::cra).omit_if_absent(),
        defaulted("fast", &T::fast).omit_if_absent(),
        defaulted("cre", &T::cre).omit_if_absent(),
    };
};

// A ModelPrice is read from its compact model object.
template <>
struct Read<pricing::ModelPrice> {
    static Status read(const Value& v, const Reader& r, pricing::ModelPrice& out) {
        pricing::CompactModel model;
        auto status = Read<pricing::CompactModel>::read(v, r, model);
        if (status) {
            out = pricing::model_price_from(model);
        }
        return status;
    }
};

template <>
struct RecordTraits<pricing::CompactCatalogFile> {
    using T = pricing::CompactCatalogFile;
    static constexpr std::string_view name = "CompactCatalog";
    static constexpr auto fields = std::tuple{
        defaulted("retrieved_at", &T::retrieved_at),
        required("models", &T::models),
    };
};

template <>
struct RecordTraits<pricing::SourceState> {
    using T = pricing::SourceState;
    static constexpr std::string_view name = "SourceState";
    static constexpr auto fields = std::tuple{
        defaulted("etag", &T::etag),
        defaulted("fetched_at", &T::fetched_at),
        defaulted("failed_at", &T::failed_at),
    };
};

template <>
struct EnumSpellings<pricing::PriceSource> {
    static constexpr std::array<std::string_view, 3> spellings{"litellm", "models_dev",
                                                               "supplement"};
};

}  // namespace tallyfern::json
