#pragma once

// The Codex usage history of this machine: the session logs under each Codex home, read through
// the cached scanner, de-duplicated, priced with Codex's long-context prices and fast factors,
// and folded together with the Pi agent's Codex usage.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/snapshot.hpp"
#include "model/timestamp.hpp"
#include "platform/environment.hpp"
#include "platform/local_time_zone.hpp"
#include "pricing/snapshot.hpp"
#include "providers/provider_environment.hpp"
#include "providers/usage_provider.hpp"
#include "storage/database.hpp"

namespace tallyfern::providers::codex {

inline constexpr std::uint64_t kCodexLongContextThreshold = 272000;
inline constexpr std::string_view kCodexLocalUsageNote = "From your Codex logs (estimated)";
inline constexpr std::string_view kCodexAndPiLocalUsageNote =
    "From your Codex logs and pi (estimated)";

// What the collection reads of the machine: the provider environment (CODEX_HOME, HOME), the
// process environment the Pi source reads, and the local time zone. The process's own unless a
// test gives its own.
struct LocalUsageSystem {
    const ProviderEnvironment* environment = nullptr;
    const platform::Environment* pi_environment = nullptr;
    // Null: the zone the Pi environment names, read at each collection.
    const platform::LocalTimeZone* zone = nullptr;
};
// The process environment and the system time zone (read at each collection).
const LocalUsageSystem& process_local_usage_system();

struct LocalUsageContext {
    storage::Storage& storage;
    Timestamp now;
    const pricing::PricingSnapshot& pricing;
    const LocalUsageSystem& system = process_local_usage_system();
};

// One piece of the CODEX_HOME list: trimmed; "~" is the home folder, "~/x" or "~\x" a folder
// below it; blank gives nothing.
std::optional<std::filesystem::path> codex_expand_root_entry(std::string_view piece,
                                                             const std::filesystem::path& home);

// The Codex homes: the CODEX_HOME list when it is not blank, else ~/.codex.
std::vector<std::filesystem::path> codex_local_usage_roots(const ProviderEnvironment& environment);

// The session logs of the roots: the "sessions" and "archived_sessions" folders of each root
// (the root itself when it has neither), each folder walked once, a relative path taken once
// per root.
std::vector<std::filesystem::path> codex_session_log_files(
    const std::vector<std::filesystem::path>& roots);

// The price of a model as Codex bills it, with the factor a fast request pays; what
// codex_collect_local_usage applies to each event.
struct CodexEventPrice {
    pricing::ModelPrice price;
    bool fast = false;
    double factor = 1.0;
};
std::optional<CodexEventPrice> codex_event_price(const pricing::PricingSnapshot& pricing,
                                                 std::string_view model, Timestamp at,
                                                 bool is_fast);
// The model a "codex-auto-review" event of that UTC date is priced as.
std::string_view codex_auto_review_model(Timestamp at);

// The history of the last 31 local dates; an error (its text is shown to nobody) when the
// scanner's cache or its prune fails.
[[nodiscard]] std::expected<UsageHistory, std::string> codex_collect_local_usage(
    const LocalUsageContext& context);

// codex_collect_local_usage, or on failure saved_usage_history_fallback.
UsageHistory refresh_codex_local_usage(storage::Storage& storage, std::string_view provider_id,
                                       const SnapshotIdentity& identity,
                                       std::string_view display_name,
                                       const LocalUsageContext& context,
                                       std::vector<std::string>& warnings);

}  // namespace tallyfern::providers::codex
