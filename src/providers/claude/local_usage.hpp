#pragma once

// The Claude usage history of this machine: the project logs under each configuration folder,
// read through the cached scanner, collapsed, priced and summed per local day.

#include <expected>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "model/snapshot.hpp"
#include "model/timestamp.hpp"
#include "platform/environment.hpp"
#include "platform/local_time_zone.hpp"
#include "pricing/snapshot.hpp"
#include "providers/provider_environment.hpp"
#include "storage/database.hpp"
#include "usage/usage_events.hpp"
#include "usage/usage_log_scanner.hpp"

namespace tallyfern::providers::claude {

inline constexpr std::string_view kClaudeLocalUsageNote =
    "From your Claude usage history (estimated)";
inline constexpr std::string_view kClaudeAndPiLocalUsageNote =
    "From your Claude usage history and pi (estimated)";

// What the collection reads of the machine: the provider environment (CLAUDE_CONFIG_DIR,
// XDG_CONFIG_HOME, HOME), the environment the Pi source reads, and the local time zone.
struct ClaudeLocalUsageSystem {
    const ProviderEnvironment* environment = nullptr;
    const platform::Environment* pi_environment = nullptr;
    // Null: the zone the Pi environment names, read at each collection.
    const platform::LocalTimeZone* zone = nullptr;
};
// The process environment and the system time zone (read at each collection).
const ClaudeLocalUsageSystem& claude_process_local_usage_system();

struct ClaudeLocalUsageRequest {
    std::string source_id;  // the provider id
    std::vector<std::filesystem::path> log_roots;
    bool include_default_roots = false;  // the environment's, the default and agent-mode folders
    bool fold_in_pi = false;
};

// Appends the candidate when its `projects` subfolder is a directory and it was not added yet.
void claude_add_projects_root(std::vector<std::filesystem::path>& roots,
                              std::set<std::filesystem::path>& seen,
                              const std::filesystem::path& candidate);

// The folder's entries, sorted; empty when it cannot be listed.
std::vector<std::filesystem::path> claude_list_dir_sorted(const std::filesystem::path& folder);

// The configuration folders to read, sorted, each once.
std::vector<std::filesystem::path> claude_local_usage_roots(const ClaudeLocalUsageRequest& request,
                                                            const ProviderEnvironment& environment);

// Appends the regular `.jsonl` files at any depth below the folder (links not followed), in the
// order of their sorted paths: each folder's names are sorted and walked depth first.
void claude_append_log_files_below(const std::filesystem::path& folder,
                                   std::vector<std::filesystem::path>& out);

// The `.jsonl` files below each root's `projects` folder (links not followed), sorted, each once.
std::vector<std::filesystem::path> claude_project_log_files(
    const std::vector<std::filesystem::path>& roots);

// The events that count once the repeated records of one message are collapsed, in first-seen
// order.
std::vector<usage::ClaudeTokenEvent> claude_collapse_events(
    std::vector<usage::ClaudeTokenEvent> events);

// The records of the log files through the usage-log cache, file by file in the given order
// (files that could not be read give none): one pass whose new rows are written together, after
// which the source's rows of files not among `files` are deleted.
std::expected<std::vector<usage::SharedEvents<usage::ClaudeTokenEvent>>, std::string>
claude_scan_log_files(storage::Storage& storage, std::string_view source_id,
                      const std::vector<std::filesystem::path>& files);

// The history of the last 31 local dates; an error (shown to nobody) when the scanner's cache or
// its prune fails.
[[nodiscard]] std::expected<UsageHistory, std::string> claude_collect_local_usage(
    storage::Storage& storage, Timestamp now, const pricing::PricingSnapshot& pricing,
    const ClaudeLocalUsageRequest& request,
    const ClaudeLocalUsageSystem& system = claude_process_local_usage_system());

}  // namespace tallyfern::providers::claude
