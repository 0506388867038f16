#include "providers/history_fallback.hpp"

#include <utility>

#include "log/log.hpp"

namespace tallyfern::providers {

UsageHistory saved_usage_history_fallback(storage::Storage& storage, std::string_view provider_id,
                                          const storage::SnapshotIdentity& identity,
                                          std::string_view display_name,
                                          std::vector<std::string>& warnings) {
    log::log_write(log::Level::Warn, "plugin:" + std::string(provider_id),
                   "local usage history could not be refreshed; keeping live provider data");
    warnings.push_back("Local " + std::string(display_name) +
                       " usage history could not be refreshed; cached history is shown when "
                       "available.");
    auto saved = storage::storage_load_provider_snapshot(storage, provider_id, identity);
    if (saved && *saved) {
        return std::move((*saved)->usage);
    }
    return {};
}

}  // namespace tallyfern::providers
