#pragma once

// What a provider with a local usage history shows when that history could not be built.

#include <string>
#include <string_view>
#include <vector>

#include "model/snapshot.hpp"
#include "storage/database.hpp"
#include "storage/snapshot_queries.hpp"

namespace tallyfern::providers {

// Logs under "plugin:<id>", adds the warning to the snapshot's list and answers with the usage
// of the provider's saved snapshot (empty when there is none).
UsageHistory saved_usage_history_fallback(storage::Storage& storage, std::string_view provider_id,
                                          const storage::SnapshotIdentity& identity,
                                          std::string_view display_name,
                                          std::vector<std::string>& warnings);

}  // namespace tallyfern::providers
