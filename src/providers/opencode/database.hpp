#pragma once

// OpenCode's local SQLite databases: finding them, telling their two layouts apart, the
// detection probe, and the 30-day history of all readable ones.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/provider_error_enums.hpp"
#include "model/snapshot.hpp"
#include "model/timestamp.hpp"
#include "platform/local_time_zone.hpp"
#include "pricing/snapshot.hpp"
#include "providers/opencode/locations.hpp"
#include "providers/opencode/records.hpp"
#include "storage/sqlite.hpp"

namespace tallyfern::providers::opencode {

inline constexpr std::string_view kOpenCodeSourceNote =
    "From your OpenCode local database; missing costs use catalog estimates";

// The tables whose columns are ever asked for; the name is written into the PRAGMA text.
enum class OpenCodeTable { message, session, part };

struct OpenCodeSchema {
    enum class Parts { Unusable, Untimed, Timed };
    bool message_time = false;
    bool session_join = false;
    Parts parts = Parts::Unusable;
};

struct OpenCodeLocalUsage {
    UsageHistory history;
    std::vector<std::string> warnings;

    friend bool operator==(const OpenCodeLocalUsage&, const OpenCodeLocalUsage&) = default;
};

// The candidate databases, or DataDirUnreadable.
[[nodiscard]] std::expected<std::vector<std::filesystem::path>, OpenCodeError>
list_opencode_databases(const OpenCodeLocations& locations);

[[nodiscard]] storage::sql::Result<storage::sql::Connection> open_database_readonly(
    const std::filesystem::path& path);
[[nodiscard]] storage::sql::Result<bool> sqlite_table_exists(storage::sql::Connection& connection,
                                                             std::string_view table);
[[nodiscard]] storage::sql::Result<std::set<std::string>> sqlite_table_columns(
    storage::sql::Connection& connection, OpenCodeTable table);
// The layout of a database with a usable message table; nothing when unusable or on failure.
std::optional<OpenCodeSchema> probe_opencode_schema(storage::sql::Connection& connection);
// Whether the database holds an OpenCode assistant message; a failure as an SQLite error.
[[nodiscard]] storage::sql::Result<bool> opencode_database_has_usage(
    storage::sql::Connection& connection);

// A row time column: an integer, a finite real truncated, or a plain decimal integer text.
std::optional<std::int64_t> column_as_epoch(const storage::sql::Statement& statement, int index);
// A TEXT or BLOB column holding valid UTF-8.
std::optional<std::string> column_as_text(const storage::sql::Statement& statement, int index);

// The history of the last 30 days of all readable candidates. Nothing when no candidate had
// data to read; LocalUnavailable when every one that exists failed.
[[nodiscard]] std::expected<std::optional<OpenCodeLocalUsage>, OpenCodeError>
read_opencode_database_usage(const std::vector<std::filesystem::path>& candidates, Timestamp now,
                             const pricing::PricingSnapshot& catalog,
                             const platform::LocalTimeZone& zone);

}  // namespace tallyfern::providers::opencode
