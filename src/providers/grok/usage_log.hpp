#pragma once

// The Grok CLI's unified log: its inference records as token events, read through the cached
// log scanner and priced into the provider's usage history.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/provider_error_enums.hpp"
#include "model/snapshot.hpp"
#include "model/timestamp.hpp"
#include "platform/local_time_zone.hpp"
#include "pricing/snapshot.hpp"
#include "providers/provider_environment.hpp"
#include "storage/database.hpp"
#include "usage/usage_events.hpp"
#include "usage/usage_log_scanner.hpp"

namespace tallyfern::providers::grok {

inline constexpr std::string_view kGrokLocalUsageNote = "From your Grok logs (estimated)";

// GROK_HOME (trimmed, when not blank), else ~/.grok; then logs/unified.jsonl.
std::filesystem::path grok_usage_log_path(const ProviderEnvironment& environment);

// Reads the log line by line, keeping the model each process last switched to. Only a line
// holding "inference_done" or "model" is parsed, and only the members used are read out of it
// (no tree); a line that is no valid JSON object is skipped.
class GrokLogReader {
  public:
    void operator()(std::string_view line, std::vector<usage::grok::TokenEvent>& events);

  private:
    std::map<std::int64_t, std::string> models_;
};

// The parse step of the cached scanner: every line through a new reader.
inline auto grok_log_step() {
    return usage::LineStep{std::string_view(), GrokLogReader{}};
}

// The inference records of the whole log text, in line order, each with the model its process
// last switched to. Lines that do not fit are skipped.
std::vector<usage::grok::TokenEvent> grok_parse_log_line(std::string_view text);

// Reads the log through the cache under source "grok": its events, null when it could not be
// read; the row of a log parsed anew is stored before the events are returned.
std::expected<usage::SharedEvents<usage::grok::TokenEvent>, usage::LogScanError>
grok_scan_usage_log(usage::LogCacheRows& rows, const std::filesystem::path& path);

// The last 30 days of the log, priced from the catalog (without one, nothing is priced).
// LocalUsage when the path is not a readable regular file, Storage when the log cache fails; a
// missing log is an empty history.
[[nodiscard]] std::expected<UsageHistory, GrokError> grok_local_usage_history(
    const std::filesystem::path& path, storage::Storage& storage, Timestamp now,
    const pricing::PricingSnapshot* catalog, const platform::LocalTimeZone& zone);

}  // namespace tallyfern::providers::grok
