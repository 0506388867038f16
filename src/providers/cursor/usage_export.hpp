#pragma once

// The token history of the last 30 local days from the Cursor usage export: the CSV read,
// each row priced from the catalog and folded by local day.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/snapshot.hpp"
#include "model/timestamp.hpp"
#include "platform/local_time_zone.hpp"
#include "pricing/snapshot.hpp"
#include "providers/cursor/client.hpp"

namespace tallyfern::providers::cursor {

inline constexpr std::string_view kExportSourceNote = "From your Cursor usage export";

struct CursorExportRow {
    Timestamp date;
    std::string model;  // trimmed, may be empty
    std::uint64_t input_without_cache_write = 0;
    std::uint64_t input_with_cache_write = 0;
    std::uint64_t cache_read = 0;
    std::uint64_t output = 0;
    std::optional<double> cost_usd;
};

// The records of a CSV text: quoted fields may hold commas, quotes (doubled) and line breaks.
std::vector<std::vector<std::string>> cursor_csv_records(std::string_view text);

// The rows of an export: the first record is the header; unreadable rows are dropped. A null
// catalog prices nothing.
std::vector<CursorExportRow> cursor_csv_parse_records(std::string_view text,
                                                      const pricing::PricingSnapshot* catalog,
                                                      const platform::LocalTimeZone& zone);

std::optional<CursorExportRow> parse_cursor_export_row(
    const std::map<std::string, std::string, std::less<>>& row,
    const pricing::PricingSnapshot* catalog, const platform::LocalTimeZone& zone);

// A count cell: thousands commas removed, trimmed, an unsigned decimal with an optional "+";
// 0 for anything else.
std::uint64_t parse_token_count(const std::optional<std::string_view>& cell);

UsageHistory cursor_export_history(const std::vector<CursorExportRow>& rows, Timestamp now,
                                   const pricing::PricingSnapshot* catalog,
                                   const platform::LocalTimeZone& zone);

// Fetches and folds the export; an empty history on any failure.
UsageHistory cursor_export_usage_history(const CursorClient& client, std::string_view access_token,
                                         Timestamp now, const pricing::PricingSnapshot* catalog,
                                         const platform::LocalTimeZone& zone);

// The local midnight 29 days before today, or nothing when that midnight does not exist.
std::optional<Timestamp> cursor_export_window_start(Timestamp now,
                                                    const platform::LocalTimeZone& zone);

}  // namespace tallyfern::providers::cursor
