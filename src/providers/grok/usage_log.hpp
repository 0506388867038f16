#pragma once

// The Grok CLI's unified log: its inference records as token events, read through the cached
// log scanner and priced into the provider's usage history.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/provider_error_enums.hpp"
#include "model/snapshot.hpp"
#include "model/timestamp.hpp"
#include "platform/local_time_zone.hpp"
#include "pricing/snapshot.hpp"
#include "providers/provider_environment.hpp"
#include "storage/database.hpp"
#include "usage/usage_events.hpp"

namespace tallyfern::providers::grok {

inline constexpr std::string_view kGrokLocalUsageNote = "From your Grok logs (estimated)";

// GROK_HOME (trimmed, when not blank), else ~/.grok; then logs/unified.jsonl.
std::filesystem::path grok_usage_log_path(const ProviderEnvironment& environment);

// A JSON number, or a text that reads whole as a decimal number, finite and not negative;
// truncated, 2^64 and more saturating.
std::optional<std::uint64_t> json_whole_count(const nlohmann::json& value);

// The inference records of the whole log text, in line order, each with the model its process
// last switched to. Lines that do not fit are skipped.
std::vector<usage::grok::TokenEvent> grok_parse_log_line(std::string_view text);

// The last 30 days of the log, priced from the catalog (without one, nothing is priced).
// LocalUsage when the path is not a readable regular file, Storage when the log cache fails; a
// missing log is an empty history.
[[nodiscard]] std::expected<UsageHistory, GrokError> grok_local_usage_history(
    const std::filesystem::path& path, storage::Storage& storage, Timestamp now,
    const pricing::PricingSnapshot* catalog, const platform::LocalTimeZone& zone);

}  // namespace tallyfern::providers::grok
