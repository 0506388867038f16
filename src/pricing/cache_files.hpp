#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "model/timestamp.hpp"
#include "pricing/compact_catalog.hpp"
#include "pricing/fetch_state.hpp"
#include "pricing/pricing_error.hpp"
#include "pricing/snapshot.hpp"
#include "pricing/supplement.hpp"

namespace tallyfern::pricing {

// The three documents built into the program.
struct BuiltinDocuments {
    std::string supplement;
    std::string litellm;
    std::string models_dev;
};

// Writes the file whole and atomically (platform::write_file_atomically).
[[nodiscard]] std::expected<void, PricingError> pricing_write_cache_file(
    const std::filesystem::path& target, std::string_view bytes);

// The largest cache file that is read; the cached documents are a few megabytes at most.
inline constexpr std::size_t kMaxCacheFileBytes = 64u << 20;

// The whole file when it is a regular file of at most kMaxCacheFileBytes and valid UTF-8; never
// blocks on a named pipe.
std::optional<std::string> read_utf8_file(const std::filesystem::path& path);

// A catalog (litellm or models_dev): the built-in copy with the cached file merged over it; an
// unreadable cached file is warned about and ignored. Fails only for a broken built-in copy.
[[nodiscard]] std::expected<CompactCatalog, PricingError> pricing_load_catalog(
    const std::filesystem::path& cache_dir, PriceSource which, std::string_view builtin);

// The supplement: the cached copy unless only the built-in copy has a date or its date is later.
[[nodiscard]] std::expected<Supplement, PricingError> pricing_load_supplement(
    const std::filesystem::path& cache_dir, std::string_view builtin);

// "updated_at" as an instant: an RFC 3339 time, else a plain %Y-%m-%d date at 00:00 UTC.
std::optional<Timestamp> supplement_date(const std::optional<std::string>& updated_at);

// A fresh snapshot from the built-in documents and the cache folder.
[[nodiscard]] std::expected<std::shared_ptr<const PricingSnapshot>, PricingError>
load_pricing_snapshot(const std::filesystem::path& cache_dir, const BuiltinDocuments& builtin);

// state.json of the folder; an empty state when it is missing, unreadable or invalid.
PricingSourcesState read_fetch_state_file(const std::filesystem::path& cache_dir);
[[nodiscard]] std::expected<void, PricingError> write_fetch_state_file(
    const std::filesystem::path& cache_dir, const PricingSourcesState& state);

}  // namespace tallyfern::pricing
