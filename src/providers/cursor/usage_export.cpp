#include "providers/cursor/usage_export.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>

#include "model/text.hpp"
#include "model/utf8.hpp"
#include "usage/usage_accumulator.hpp"
#include "usage/usage_history.hpp"

namespace tallyfern::providers::cursor {
namespace {

using Row = std::map<std::string, std::string, std::less<>>;

// The instant a local wall-clock time begins; nothing when the zone skips that time.
std::optional<Timestamp> existing_local_time(std::chrono::local_seconds local,
                                             const platform::LocalTimeZone& zone) {
    const std::chrono::sys_seconds utc = zone.to_utc(local);
    if (zone.to_local(utc) != local) {
        return std::nullopt;
    }
    return Timestamp::from_unix_seconds(utc.time_since_epoch().count());
}

// One run of digits as a number; advances `pos`.
std::optional<int> digits(std::string_view text, std::size_t& pos, std::size_t max_length) {
    const std::size_t start = pos;
    while (pos < text.size() && pos - start < max_length && text[pos] >= '0' && text[pos] <= '9') {
        ++pos;
    }
    int value = 0;
    if (pos == start ||
        std::from_chars(text.data() + start, text.data() + pos, value).ec != std::errc{}) {
        return std::nullopt;
    }
    return value;
}

// "YYYY-MM-DD HH:MM:SS" as a local time.
std::optional<std::chrono::local_seconds> local_date_time(std::string_view text) {
    std::size_t pos = 0;
    int parts[6] = {};
    constexpr char kSeparators[] = {'-', '-', ' ', ':', ':'};
    for (int i = 0; i < 6; ++i) {
        auto value = digits(text, pos, i == 0 ? 4 : 2);
        if (!value) {
            return std::nullopt;
        }
        parts[i] = *value;
        if (i < 5) {
            if (pos >= text.size() || text[pos] != kSeparators[i]) {
                return std::nullopt;
            }
            ++pos;
        }
    }
    if (pos != text.size()) {
        return std::nullopt;
    }
    const std::chrono::year_month_day day{std::chrono::year(parts[0]),
                                          std::chrono::month(static_cast<unsigned>(parts[1])),
                                          std::chrono::day(static_cast<unsigned>(parts[2]))};
    if (!day.ok() || parts[3] > 23 || parts[4] > 59 || parts[5] > 59) {
        return std::nullopt;
    }
    return std::chrono::local_days(day) + std::chrono::hours(parts[3]) +
           std::chrono::minutes(parts[4]) + std::chrono::seconds(parts[5]);
}

std::optional<std::string_view> cell(const Row& row, std::string_view column) {
    auto found = row.find(column);
    if (found == row.end()) {
        return std::nullopt;
    }
    return std::string_view(found->second);
}

std::string counted_model_name(const pricing::PricingSnapshot* catalog, std::string_view model) {
    if (model.empty()) {
        return std::string(usage::kUnattributedModel);
    }
    std::string name =
        catalog != nullptr
            ? pricing::pricing_alias_target(*catalog, model).value_or(std::string(model))
            : std::string(model);
    constexpr std::string_view kFast = "-fast";
    if (name.size() > kFast.size() && name.ends_with(kFast)) {
        name.resize(name.size() - kFast.size());
    }
    return name;
}

}  // namespace

std::vector<std::vector<std::string>> cursor_csv_records(std::string_view text) {
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"') {
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    field.push_back('"');
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field.push_back(c);
            }
            continue;
        }
        if (c == ',') {
            record.push_back(std::move(field));
            field.clear();
        } else if (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            if (c == '\r') {
                ++i;
            }
            record.push_back(std::move(field));
            field.clear();
            records.push_back(std::move(record));
            record.clear();
        } else if (c == '"' && field.empty()) {
            quoted = true;
        } else {
            field.push_back(c);
        }
    }
    if (!field.empty() || !record.empty()) {
        record.push_back(std::move(field));
        records.push_back(std::move(record));
    }
    return records;
}

std::uint64_t parse_token_count(const std::optional<std::string_view>& cell_text) {
    if (!cell_text) {
        return 0;
    }
    std::string without_commas;
    for (const char c : *cell_text) {
        if (c != ',') {
            without_commas.push_back(c);
        }
    }
    std::string_view number = trim_unicode(without_commas);
    if (number.starts_with('+')) {
        number.remove_prefix(1);
    }
    if (number.empty()) {
        return 0;
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec != std::errc{} || end != number.data() + number.size()) {
        return 0;
    }
    return value;
}

std::optional<CursorExportRow> parse_cursor_export_row(const Row& row,
                                                       const pricing::PricingSnapshot* catalog,
                                                       const platform::LocalTimeZone& zone) {
    const auto date_cell = cell(row, "Date");
    if (!date_cell) {
        return std::nullopt;
    }
    const std::string_view date_text = trim_unicode(*date_cell);
    CursorExportRow parsed;
    if (auto instant = parse_rfc3339(date_text)) {
        parsed.date = *instant;
    } else if (auto local = local_date_time(date_text)) {
        auto instant_local = existing_local_time(*local, zone);
        if (!instant_local) {
            return std::nullopt;
        }
        parsed.date = *instant_local;
    } else {
        return std::nullopt;
    }
    parsed.model = std::string(trim_unicode(cell(row, "Model").value_or("")));
    parsed.input_without_cache_write = parse_token_count(cell(row, "Input (w/o Cache Write)"));
    parsed.input_with_cache_write = parse_token_count(cell(row, "Input (w/ Cache Write)"));
    parsed.cache_read = parse_token_count(cell(row, "Cache Read"));
    parsed.output = parse_token_count(cell(row, "Output Tokens"));
    if (catalog != nullptr) {
        const pricing::TokenCounts counts{.input = parsed.input_without_cache_write,
                                          .cache_write_5m = parsed.input_with_cache_write,
                                          .cache_write_1h = 0,
                                          .cache_read = parsed.cache_read,
                                          .output = parsed.output,
                                          .fast = false};
        const auto estimate = pricing::estimate_token_cost(*catalog, parsed.model, counts, false);
        if (estimate.found) {
            parsed.cost_usd = estimate.cost_usd;
        }
    }
    return parsed;
}

std::vector<CursorExportRow> cursor_csv_parse_records(std::string_view text,
                                                      const pricing::PricingSnapshot* catalog,
                                                      const platform::LocalTimeZone& zone) {
    std::vector<CursorExportRow> rows;
    const auto records = cursor_csv_records(text);
    if (records.empty()) {
        return rows;
    }
    const std::vector<std::string>& header = records.front();
    for (std::size_t r = 1; r < records.size(); ++r) {
        const auto& record = records[r];
        if (std::all_of(record.begin(), record.end(), [](const auto& f) { return f.empty(); })) {
            continue;
        }
        Row row;
        for (std::size_t i = 0; i < header.size() && i < record.size(); ++i) {
            row.insert_or_assign(header[i], record[i]);
        }
        if (auto parsed = parse_cursor_export_row(row, catalog, zone)) {
            rows.push_back(std::move(*parsed));
        }
    }
    return rows;
}

UsageHistory cursor_export_history(const std::vector<CursorExportRow>& rows, Timestamp now,
                                   const pricing::PricingSnapshot* catalog,
                                   const platform::LocalTimeZone& zone) {
    usage::UsageAccumulator accumulator;
    for (const CursorExportRow& row : rows) {
        const usage::CalendarDate day = usage::local_calendar_date(zone, row.date);
        const std::uint64_t tokens = usage::saturating_add(
            usage::saturating_add(row.input_without_cache_write, row.input_with_cache_write),
            usage::saturating_add(row.cache_read, row.output));
        if (row.cost_usd) {
            const std::string variant =
                row.model.empty() ? std::string(usage::kUnattributedModel) : row.model;
            usage::add_usage_to_day_bucket(accumulator, day, tokens, *row.cost_usd,
                                           counted_model_name(catalog, row.model), variant, true);
        } else if (tokens > 0) {
            usage::note_unpriced_model_for_day(accumulator, day, row.model);
        }
    }
    return usage::build_usage_history(accumulator, now, zone, kExportSourceNote);
}

std::optional<Timestamp> cursor_export_window_start(Timestamp now,
                                                    const platform::LocalTimeZone& zone) {
    const usage::CalendarDate today = usage::local_calendar_date(zone, now);
    const auto start_day = std::chrono::local_days(today) - std::chrono::days(29);
    return existing_local_time(std::chrono::local_seconds(start_day), zone);
}

UsageHistory cursor_export_usage_history(const CursorClient& client, std::string_view access_token,
                                         Timestamp now, const pricing::PricingSnapshot* catalog,
                                         const platform::LocalTimeZone& zone) {
    const auto start = cursor_export_window_start(now, zone);
    if (!start) {
        return {};
    }
    auto outcome =
        cursor_export_request(client, access_token, start->unix_millis(), now.unix_millis());
    auto* response = std::get_if<CursorResponse>(&outcome);
    if (response == nullptr || !net::is_success_status(response->status) ||
        !utf8::is_valid(response->body)) {
        return {};
    }
    const auto rows = cursor_csv_parse_records(response->body, catalog, zone);
    return cursor_export_history(rows, now, catalog, zone);
}

}  // namespace tallyfern::providers::cursor
