#pragma once

#include <expected>
#include <string_view>

#include "pricing/compact_catalog.hpp"
#include "pricing/feed_error.hpp"

namespace tallyfern::pricing {

// The LiteLLM price file (model name -> per-token prices) as a catalog with empty retrieved_at.
[[nodiscard]] std::expected<CompactCatalog, FeedError> pricing_decode_litellm(
    std::string_view bytes);

// The models_dev document (provider -> models -> per-million costs); where two providers list
// one model id, the provider whose id sorts first wins.
[[nodiscard]] std::expected<CompactCatalog, FeedError> pricing_decode_models_dev(
    std::string_view bytes);

}  // namespace tallyfern::pricing
