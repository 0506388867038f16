#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/timestamp.hpp"
#include "platform/environment.hpp"
#include "platform/local_time_zone.hpp"
#include "usage/log_cache_rows.hpp"
#include "usage/usage_accumulator.hpp"
#include "usage/usage_events.hpp"
#include "usage/usage_log_scanner.hpp"
#include "usage/usage_pricer.hpp"

namespace tallyfern::usage {

inline constexpr std::string_view kPiSourceId = "pi";
inline constexpr std::uint8_t kPiSchemaVersion = 1;

// The program's provider id for a provider name that Pi logs ("anthropic" gives "claude").
std::optional<std::string_view> provider_id_from_pi_provider(std::string_view pi_provider);

// The event of one Pi session line: an assistant message of a known provider with a usage
// object and a readable time stamp; nothing for any other line.
std::optional<PiUsageEvent> parse_pi_usage_event(std::string_view line);

// The events of a whole Pi session file, in line order; only lines containing "usage" in double
// quotes are parsed.
std::vector<PiUsageEvent> collect_pi_usage_events(std::string_view text);

// A JSON number, or a text that trimmed reads as one, as a token count: finite, not negative,
// at most 2^64, truncated toward zero, 2^64 itself the largest count. Also used by the readers
// of other logs.
std::optional<std::uint64_t> pi_count_from_number(std::string_view number_text, bool integral);
std::optional<std::uint64_t> pi_count_from_text(std::string_view text);

class JsonCursor;

// A log line as a JSON parse tree takes it: without a leading byte order mark.
std::string_view json_line_without_bom(std::string_view line);
// Reads a number token; one too large for a double fails the cursor, as it fails a parse tree.
bool read_json_number_in_range(JsonCursor& c, std::string_view& number, bool& integral);

// The trimmed value of an environment variable; nothing when unset or blank.
std::optional<std::string> env_var_non_empty(const platform::Environment& env,
                                             std::string_view name);

// The folder Pi writes its sessions to (made absolute when possible).
std::filesystem::path pi_session_root(const platform::Environment& env);
// Every regular `.jsonl` file below the root at any depth (links below the root not followed),
// sorted by path, without duplicates.
std::vector<std::filesystem::path> list_pi_session_files(const std::filesystem::path& root);

// Scans one Pi session file through the cache, under source "pi" at schema version 1.
ScanResult<PiUsageEvent> scan_usage_logs_pi(LogCacheRows& rows, const std::filesystem::path& path);
// The same as part of a pass.
PassScanResult<PiUsageEvent> scan_usage_logs_pi(LogScanPass& pass,
                                                const std::filesystem::path& path);

// One pass over the listed session files: each scanned through the cache, the rows of parsed
// files committed together, then the rows of source "pi" not listed pruned. The events of each
// file that could be read, in file order.
std::expected<std::vector<SharedEvents<PiUsageEvent>>, LogScanError> scan_pi_session_files(
    LogCacheRows& rows, const std::vector<std::filesystem::path>& files);

struct PiScanContext {
    LogCacheRows& rows;
    const platform::Environment& env;
    const platform::LocalTimeZone& zone;
    const UsagePricer& pricer;
};

// Reads every Pi session file through the cache, prunes the rows of files no longer there, and
// adds the events of `provider_id` from the last 31 local dates (today included, none after
// `now`) to the accumulator. True when anything was added or noted.
[[nodiscard]] std::expected<bool, LogScanError> scan_pi_agent_sessions(
    const PiScanContext& context, Timestamp now, std::string_view provider_id,
    UsageAccumulator& accumulator);

// The same over the program's database and a loaded price snapshot.
[[nodiscard]] std::expected<bool, LogScanError> scan_pi_agent_sessions(
    storage::Storage& storage, Timestamp now, const pricing::PricingSnapshot& pricing,
    std::string_view provider_id, UsageAccumulator& accumulator, const platform::Environment& env,
    const platform::LocalTimeZone& zone);

}  // namespace tallyfern::usage
