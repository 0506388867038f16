#include "pricing/cache_files.hpp"

#include <chrono>

#include "log/log.hpp"
#include "model/utf8.hpp"
#include "platform/atomic_file.hpp"
#include "platform/regular_file.hpp"

namespace tallyfern::pricing {

namespace fs = std::filesystem;

namespace {

bool parse_fixed_digits(std::string_view text, std::size_t min, std::size_t max, int& out) {
    if (text.size() < min || text.size() > max) {
        return false;
    }
    out = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        out = out * 10 + (c - '0');
    }
    return true;
}

// A plain date "YYYY-MM-DD" (month and day may have one digit) at 00:00 UTC.
std::optional<Timestamp> parse_plain_date(std::string_view text) {
    const std::size_t first = text.find('-');
    const std::size_t second = first == std::string_view::npos ? first : text.find('-', first + 1);
    if (second == std::string_view::npos) {
        return std::nullopt;
    }
    int year = 0, month = 0, day = 0;
    if (!parse_fixed_digits(text.substr(0, first), 4, 4, year) ||
        !parse_fixed_digits(text.substr(first + 1, second - first - 1), 1, 2, month) ||
        !parse_fixed_digits(text.substr(second + 1), 1, 2, day)) {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{std::chrono::year(year),
                                           std::chrono::month(static_cast<unsigned>(month)),
                                           std::chrono::day(static_cast<unsigned>(day))};
    if (!date.ok()) {
        return std::nullopt;
    }
    const std::chrono::sys_days days(date);
    return Timestamp::from_unix_seconds(
        std::chrono::duration_cast<std::chrono::seconds>(days.time_since_epoch()).count());
}

}  // namespace

std::expected<void, PricingError> pricing_write_cache_file(const fs::path& target,
                                                           std::string_view bytes) {
    if (target.parent_path().empty() || !target.has_filename()) {
        return std::unexpected(PricingError::missing_cache_parent());
    }
    if (const std::error_code error = platform::write_file_atomically(target, bytes)) {
        return std::unexpected(PricingError::io(error));
    }
    return {};
}

std::optional<std::string> read_utf8_file(const fs::path& path) {
    auto bytes = platform::read_regular_file(path, kMaxCacheFileBytes);
    if (!bytes || !utf8::is_valid(*bytes)) {
        return std::nullopt;
    }
    return bytes;
}

std::expected<CompactCatalog, PricingError> pricing_load_catalog(const fs::path& cache_dir,
                                                                 PriceSource which,
                                                                 std::string_view builtin) {
    auto catalog = deserialize_compact_catalog(builtin);
    if (!catalog) {
        return std::unexpected(PricingError::codec(std::move(catalog.error())));
    }
    const std::string_view file_name = price_source_file_name(which);
    const auto cached_text = read_utf8_file(cache_dir / file_name);
    if (!cached_text) {
        return std::move(*catalog);
    }
    auto cached = deserialize_compact_catalog(*cached_text);
    if (!cached) {
        log::log_warn("pricing", "cached {} catalog unreadable, using bundled: {}", file_name,
                      feed_error_text(cached.error()));
        return std::move(*catalog);
    }
    return pricing_merge_catalog(std::move(*catalog), *cached);
}

std::optional<Timestamp> supplement_date(const std::optional<std::string>& updated_at) {
    if (!updated_at) {
        return std::nullopt;
    }
    if (auto instant = parse_rfc3339(*updated_at)) {
        return *instant;
    }
    return parse_plain_date(*updated_at);
}

std::expected<Supplement, PricingError> pricing_load_supplement(const fs::path& cache_dir,
                                                                std::string_view builtin) {
    auto bundled = deserialize_supplement_file(builtin);
    if (!bundled) {
        return std::unexpected(PricingError::supplement(std::move(bundled.error())));
    }
    const auto cached_text =
        read_utf8_file(cache_dir / price_source_file_name(PriceSource::supplement));
    if (!cached_text) {
        return std::move(*bundled);
    }
    auto cached = deserialize_supplement_file(*cached_text);
    if (!cached) {
        log::log_warn("pricing", "cached pricing supplement unreadable, using bundled: {}",
                      pricing_error_text(PricingError::supplement(cached.error())));
        return std::move(*bundled);
    }
    const auto bundled_date = supplement_date(bundled->updated_at);
    const auto cached_date = supplement_date(cached->updated_at);
    if (bundled_date && (!cached_date || *cached_date < *bundled_date)) {
        return std::move(*bundled);
    }
    return std::move(*cached);
}

std::expected<std::shared_ptr<const PricingSnapshot>, PricingError> load_pricing_snapshot(
    const fs::path& cache_dir, const BuiltinDocuments& builtin) {
    auto supplement = pricing_load_supplement(cache_dir, builtin.supplement);
    if (!supplement) {
        return std::unexpected(std::move(supplement.error()));
    }
    auto litellm = pricing_load_catalog(cache_dir, PriceSource::litellm, builtin.litellm);
    if (!litellm) {
        return std::unexpected(std::move(litellm.error()));
    }
    auto models_dev = pricing_load_catalog(cache_dir, PriceSource::models_dev, builtin.models_dev);
    if (!models_dev) {
        return std::unexpected(std::move(models_dev.error()));
    }
    return std::make_shared<const PricingSnapshot>(std::move(*supplement), std::move(*litellm),
                                                   std::move(*models_dev));
}

PricingSourcesState read_fetch_state_file(const fs::path& cache_dir) {
    const auto text = read_utf8_file(cache_dir / "state.json");
    if (!text) {
        return {};
    }
    auto state = deserialize_fetch_state(*text);
    if (!state) {
        return {};
    }
    return std::move(*state);
}

std::expected<void, PricingError> write_fetch_state_file(const fs::path& cache_dir,
                                                         const PricingSourcesState& state) {
    return pricing_write_cache_file(cache_dir / "state.json", serialize_fetch_state(state));
}

}  // namespace tallyfern::pricing
