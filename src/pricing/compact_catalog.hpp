#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "pricing/feed_error.hpp"
#include "pricing/model_price.hpp"

namespace tallyfern::pricing {

// A price catalog in memory: model name (exact, case-sensitive) to its prices.
struct CompactCatalog {
    std::optional<std::string> retrieved_at;  // carried through, never used for lookups
    std::map<std::string, ModelPrice, std::less<>> models;
};

// The compact file form: {"retrieved_at":...,"models":{...}} without spaces, models in ascending
// byte order, each model's keys in the order i, o, cw, cr, ia, oa, cwa, cra, fast, cre.
std::string serialize_compact_catalog(const CompactCatalog& catalog);

// Reads the compact file form; any syntax, type or missing-field fault fails the whole file
// with InvalidJson. Every model read gets the threshold 200000.
[[nodiscard]] std::expected<CompactCatalog, FeedError> deserialize_compact_catalog(
    std::string_view bytes);

// The built-in catalog with every cached entry put over it; the cached retrieved_at replaces
// the built-in one only when present.
CompactCatalog pricing_merge_catalog(CompactCatalog builtin, const CompactCatalog& cached);

}  // namespace tallyfern::pricing
