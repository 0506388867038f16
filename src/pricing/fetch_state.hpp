#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "model/timestamp.hpp"

namespace tallyfern::pricing {

// The three price sources, in their fixed order.
enum class PriceSource { litellm, models_dev, supplement };
inline constexpr std::array<PriceSource, 3> kPriceSources{
    PriceSource::litellm, PriceSource::models_dev, PriceSource::supplement};

// "litellm", "models_dev" or "supplement".
std::string_view price_source_key(PriceSource source);
// The source's cache file: "litellm.json", "models_dev.json" or "supplement.json".
std::string_view price_source_file_name(PriceSource source);

// The fetch state of one source.
struct SourceState {
    std::optional<std::string> etag;
    std::optional<Timestamp> fetched_at;  // last answer stored (200) or confirmed (304)
    std::optional<Timestamp> failed_at;   // last failure; cleared by the next success

    friend bool operator==(const SourceState&, const SourceState&) = default;
};

// The longest ETag that is stored and sent back.
inline constexpr std::size_t kMaxStoredEtagBytes = 1024;

// The ETag when it may be stored and sent back in a request header (printable ASCII and tabs,
// at most kMaxStoredEtagBytes), else nothing.
std::optional<std::string> storable_etag(std::optional<std::string> etag);

// A source without entry counts as never fetched.
using PricingSourcesState = std::map<PriceSource, SourceState>;

// {"etag":...,"fetched_at":...,"failed_at":...} without spaces; absent values as null.
std::string serialize_source_state(const SourceState& state);
// The source's key as a JSON string.
std::string serialize_price_source(PriceSource source);
// The state.json document: one member per source that has a state, in source order.
std::string serialize_fetch_state(const PricingSourcesState& state);
// Reads state.json: all fields optional, other fields ignored, an unknown source key fails. An
// ETag that may not be stored is dropped.
[[nodiscard]] std::expected<PricingSourcesState, std::string> deserialize_fetch_state(
    std::string_view text);

// Whether a source is due at `now`: never fetched, or fetched 86400 s or more ago, unless it
// failed less than 1800 s ago (differences signed and exact to the nanosecond).
bool pricing_source_due(const SourceState* state, Timestamp now);

}  // namespace tallyfern::pricing
