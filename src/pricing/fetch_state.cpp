#include "pricing/fetch_state.hpp"

#include "model/json_write.hpp"
#include "pricing/feed_fetcher.hpp"
#include "pricing/records.hpp"

namespace tallyfern::pricing {

namespace {

constexpr std::int64_t kRetryAfterFailureSeconds = 1800;
constexpr std::int64_t kRefetchAfterSeconds = 86400;

// now - then >= seconds, exact to the nanosecond (a negative difference is never enough).
bool at_least_elapsed(Timestamp now, Timestamp then, std::int64_t seconds) {
    // Compare (now.s - then.s) * 1e9 + (now.ns - then.ns) with seconds * 1e9 without overflow.
    const __int128 diff = (static_cast<__int128>(now.seconds) - then.seconds) * 1'000'000'000 +
                          (static_cast<__int128>(now.nanos) - then.nanos);
    return diff >= static_cast<__int128>(seconds) * 1'000'000'000;
}

}  // namespace

std::string_view price_source_key(PriceSource source) {
    return json::spelling(source);
}

std::string_view price_source_file_name(PriceSource source) {
    switch (source) {
        case PriceSource::litellm:
            return "litellm.json";
        case PriceSource::models_dev:
            return "models_dev.json";
        case PriceSource::supplement:
            break;
    }
    return "supplement.json";
}

std::optional<std::string> storable_etag(std::optional<std::string> etag) {
    if (etag && (etag->size() > kMaxStoredEtagBytes || !is_storable_etag(*etag))) {
        etag.reset();
    }
    return etag;
}

std::string serialize_source_state(const SourceState& state) {
    return json::write_text(state);
}

std::string serialize_price_source(PriceSource source) {
    return json::write_text(source);
}

std::string serialize_fetch_state(const PricingSourcesState& state) {
    return json::write_text(state);
}

std::expected<PricingSourcesState, std::string> deserialize_fetch_state(std::string_view text) {
    auto state = json::read_text<PricingSourcesState>(text);
    if (!state) {
        return std::unexpected(std::move(state.error().message));
    }
    for (auto& [source, entry] : *state) {
        entry.etag = storable_etag(std::move(entry.etag));
    }
    return std::move(*state);
}

bool pricing_source_due(const SourceState* state, Timestamp now) {
    if (state == nullptr) {
        return true;
    }
    if (state->failed_at && !at_least_elapsed(now, *state->failed_at, kRetryAfterFailureSeconds)) {
        return false;
    }
    if (!state->fetched_at) {
        return true;
    }
    return at_least_elapsed(now, *state->fetched_at, kRefetchAfterSeconds);
}

}  // namespace tallyfern::pricing
