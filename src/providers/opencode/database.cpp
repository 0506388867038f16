#include "providers/opencode/database.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "log/log.hpp"
#include "model/text.hpp"
#include "model/utf8.hpp"
#include "usage/usage_accumulator.hpp"
#include "usage/usage_history.hpp"

namespace tallyfern::providers::opencode {
namespace {

namespace fs = std::filesystem;
using storage::sql::Connection;
using storage::sql::Result;
using storage::sql::Statement;

constexpr std::string_view kTarget = "plugin:opencode";
constexpr int kBusyTimeoutMs = 150;
constexpr std::int64_t kCutoffSeconds = 2'851'200;  // 33 days

constexpr std::string_view kSessionMessageCondition =
    "m.type = 'assistant' AND json_valid(m.data)\n"
    "    AND json_extract(m.data, '$.model.providerID') IN ('opencode', 'opencode-go')";
constexpr std::string_view kSessionJoin = " INNER JOIN session s ON s.id = m.session_id";
constexpr std::string_view kProviderExpression =
    "COALESCE(json_extract(m.data,'$.providerID'),json_extract(m.data,'$.providerId'),"
    "json_extract(m.data,'$.provider_id'),json_extract(m.data,'$.model.providerID'),"
    "json_extract(m.data,'$.model.providerId'))";

std::string cost_test(std::string_view alias) {
    return fmt::format(
        "((json_type({0}.data,'$.cost') IN ('integer','real') AND json_extract({0}.data,'$.cost') "
        ">= 0) OR (json_type({0}.data,'$.costUSD') IN ('integer','real') AND "
        "json_extract({0}.data,'$.costUSD') >= 0))",
        alias);
}

std::string time_filter(std::string_view column) {
    return fmt::format(" WHERE ({0} >= ?1 OR ({0} >= ?2 AND {0} < ?3))", column);
}

std::string_view table_name(OpenCodeTable table) {
    switch (table) {
        case OpenCodeTable::message:
            return "message";
        case OpenCodeTable::session:
            return "session";
        case OpenCodeTable::part:
            break;
    }
    return "part";
}

// The first column of the statement's first row as a truth value; false without a row.
Result<bool> first_row_true(Statement& statement) {
    auto row = statement.step();
    if (!row) {
        return std::unexpected(std::move(row.error()));
    }
    if (!*row) {
        return false;
    }
    auto value = statement.column_int64(0);
    if (!value) {
        return std::unexpected(std::move(value.error()));
    }
    return *value != 0;
}

Result<bool> exists_query(Connection& connection, const std::string& sql) {
    auto statement = connection.prepare(sql);
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    return first_row_true(*statement);
}

std::string canonical_key(const fs::path& path) {
    std::error_code ec;
    auto canonical = fs::canonical(path, ec);
    return ec ? path.string() : canonical.string();
}

bool is_link(const fs::path& path) {
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(path, ec));
}

struct Cutoff {
    std::int64_t ms;
    std::int64_t s;
};

Result<void> bind_filter(Statement& statement, const Cutoff& cutoff) {
    if (statement.parameter_count() != 3) {
        return std::unexpected(storage::sql::SqliteError{0, "unexpected parameter count"});
    }
    if (auto r = statement.bind_int64(1, cutoff.ms); !r) {
        return r;
    }
    if (auto r = statement.bind_int64(2, cutoff.s); !r) {
        return r;
    }
    return statement.bind_int64(3, kOpenCodeSecondsLimit);
}

using Rows = std::vector<OpenCodeUsageRow>;

storage::sql::SqliteError row_error(const char* what) {
    return storage::sql::SqliteError{0, what};
}

Result<void> read_session_messages(Connection& connection, const Cutoff& cutoff,
                                   const pricing::PricingSnapshot& catalog, Rows& rows) {
    const std::string sql = fmt::format(
        "SELECT m.id, m.session_id, m.time_created,\n"
        "        json_patch(json_object('role', 'assistant', 'model', m.data -> '$.model',\n"
        "                    'tokens', m.data -> '$.tokens'), json_object('cost', m.data -> "
        "'$.cost'))\n"
        "        FROM session_message m WHERE m.time_created >= ?1 AND {}",
        kSessionMessageCondition);
    auto statement = connection.prepare(sql);
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    if (statement->parameter_count() != 1) {
        return std::unexpected(row_error("unexpected parameter count"));
    }
    if (auto r = statement->bind_int64(1, cutoff.ms); !r) {
        return r;
    }
    const std::vector<OpenCodeStepPart> no_parts;
    while (true) {
        auto more = statement->step();
        if (!more) {
            return std::unexpected(std::move(more.error()));
        }
        if (!*more) {
            return {};
        }
        auto data = statement->column_text_view(3);
        auto session_id = statement->column_text(1);
        auto message_id = statement->column_text(0);
        if (!data || !session_id || !message_id) {
            return std::unexpected(row_error("session message row is not text"));
        }
        auto document = nlohmann::json::parse(*data, nullptr, false);
        if (document.is_discarded()) {
            return std::unexpected(row_error("session message row is not JSON"));
        }
        auto message = parse_opencode_message(std::move(*message_id), std::move(*session_id),
                                              column_as_epoch(*statement, 2), document);
        if (message) {
            rows.push_back(opencode_row_helper(*message, no_parts, catalog));
        }
    }
}

Result<void> read_messages(Connection& connection, const OpenCodeSchema& schema,
                           const Cutoff& cutoff, const pricing::PricingSnapshot& catalog,
                           Rows& rows) {
    const std::string sql =
        fmt::format("SELECT m.id, m.session_id, {}, m.data FROM message m{}{}",
                    schema.message_time ? "m.time_created" : "NULL",
                    schema.session_join ? kSessionJoin : std::string_view{},
                    schema.message_time ? time_filter("m.time_created") : std::string{});
    auto statement = connection.prepare(sql);
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    if (schema.message_time) {
        if (auto r = bind_filter(*statement, cutoff); !r) {
            return r;
        }
    } else if (statement->parameter_count() != 0) {
        return std::unexpected(row_error("unexpected parameter count"));
    }
    std::vector<OpenCodeMessage> messages;
    std::unordered_map<std::string, std::size_t> index_by_id;
    while (true) {
        auto more = statement->step();
        if (!more) {
            return std::unexpected(std::move(more.error()));
        }
        if (!*more) {
            break;
        }
        auto message_id = column_as_text(*statement, 0);
        auto session_id = column_as_text(*statement, 1);
        if (!message_id || !session_id || is_blank(*message_id) || is_blank(*session_id)) {
            continue;
        }
        if (statement->column_storage_class(3) != Statement::StorageClass::text) {
            continue;
        }
        auto data = statement->column_text_view(3);
        if (!data) {
            continue;
        }
        auto document = nlohmann::json::parse(*data, nullptr, false);
        if (document.is_discarded()) {
            continue;
        }
        auto message = parse_opencode_message(std::string(trim_unicode(*message_id)),
                                              std::string(trim_unicode(*session_id)),
                                              column_as_epoch(*statement, 2), document);
        if (!message || message->time.unix_millis() < cutoff.ms) {
            continue;
        }
        index_by_id.try_emplace(message->message_id, messages.size());
        messages.push_back(std::move(*message));
    }

    std::vector<std::vector<OpenCodeStepPart>> parts(messages.size());
    if (schema.parts != OpenCodeSchema::Parts::Unusable && !messages.empty()) {
        std::string filter;
        if (schema.message_time) {
            filter = time_filter("m.time_created");
        } else if (schema.parts == OpenCodeSchema::Parts::Timed) {
            filter = time_filter("p.time_created");
        }
        auto part_statement = connection.prepare(fmt::format(
            "SELECT p.message_id, p.data FROM part p INNER JOIN message m ON m.id = p.message_id{}",
            filter));
        if (!part_statement) {
            return std::unexpected(std::move(part_statement.error()));
        }
        if (!filter.empty()) {
            if (auto r = bind_filter(*part_statement, cutoff); !r) {
                return r;
            }
        } else if (part_statement->parameter_count() != 0) {
            return std::unexpected(row_error("unexpected parameter count"));
        }
        while (true) {
            auto more = part_statement->step();
            if (!more) {
                return std::unexpected(std::move(more.error()));
            }
            if (!*more) {
                break;
            }
            auto message_id = column_as_text(*part_statement, 0);
            if (!message_id) {
                continue;
            }
            const auto it = index_by_id.find(*message_id);
            if (it == index_by_id.end() ||
                part_statement->column_storage_class(1) != Statement::StorageClass::text) {
                continue;
            }
            auto data = part_statement->column_text_view(1);
            if (!data) {
                continue;
            }
            auto document = nlohmann::json::parse(*data, nullptr, false);
            if (document.is_discarded()) {
                continue;
            }
            if (auto part = parse_opencode_part(document)) {
                parts[it->second].push_back(std::move(*part));
            }
        }
    }
    for (std::size_t i = 0; i < messages.size(); ++i) {
        rows.push_back(opencode_row_helper(messages[i], parts[i], catalog));
    }
    return {};
}

enum class CandidateOutcome { skipped, failed, read };

CandidateOutcome read_candidate(const fs::path& path, const Cutoff& cutoff,
                                const pricing::PricingSnapshot& catalog, Rows& out) {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (ec || status.type() == fs::file_type::not_found) {
        return status.type() == fs::file_type::not_found ? CandidateOutcome::skipped
                                                         : CandidateOutcome::failed;
    }
    if (!fs::is_regular_file(status)) {
        return CandidateOutcome::failed;
    }
    auto connection = open_database_readonly(path);
    if (!connection) {
        return CandidateOutcome::failed;
    }
    Rows rows;
    auto session_message = sqlite_table_exists(*connection, "session_message");
    if (!session_message) {
        return CandidateOutcome::failed;
    }
    if (*session_message) {
        if (!read_session_messages(*connection, cutoff, catalog, rows)) {
            return CandidateOutcome::failed;
        }
        auto message = sqlite_table_exists(*connection, "message");
        if (!message) {
            return CandidateOutcome::failed;
        }
        if (!*message) {
            out.insert(out.end(), std::make_move_iterator(rows.begin()),
                       std::make_move_iterator(rows.end()));
            return CandidateOutcome::read;
        }
    }
    auto schema = probe_opencode_schema(*connection);
    if (!schema || !read_messages(*connection, *schema, cutoff, catalog, rows)) {
        return CandidateOutcome::failed;
    }
    out.insert(out.end(), std::make_move_iterator(rows.begin()),
               std::make_move_iterator(rows.end()));
    return CandidateOutcome::read;
}

bool has_clean_cost(const OpenCodeUsageRow& row) {
    return row.cost && !row.unpriced;
}

// Whether `candidate` should replace `kept` for the same message.
bool better_row(const OpenCodeUsageRow& candidate, const OpenCodeUsageRow& kept) {
    if (has_clean_cost(candidate) != has_clean_cost(kept)) {
        return has_clean_cost(candidate);
    }
    if (candidate.cost.has_value() != kept.cost.has_value()) {
        return candidate.cost.has_value();
    }
    if (candidate.total_tokens != kept.total_tokens) {
        return candidate.total_tokens > kept.total_tokens;
    }
    if (candidate.estimated != kept.estimated) {
        return !candidate.estimated;
    }
    return candidate.cost.value_or(0.0) > kept.cost.value_or(0.0);
}

std::string merge_key(const OpenCodeUsageRow& row) {
    std::string key = std::to_string(row.session_id.size());
    key.push_back(':');
    key.append(row.session_id);
    key.append(row.message_id);
    return key;
}

}  // namespace

std::expected<std::vector<fs::path>, OpenCodeError> list_opencode_databases(
    const OpenCodeLocations& locations) {
    std::vector<fs::path> candidates;
    if (locations.database_override) {
        if (*locations.database_override == fs::path(":memory:")) {
            return candidates;
        }
        candidates.push_back(locations.data_dir / *locations.database_override);
        return candidates;
    }
    std::error_code ec;
    fs::directory_iterator it(locations.data_dir, ec);
    if (ec) {
        if (ec == std::errc::no_such_file_or_directory) {
            return candidates;
        }
        return std::unexpected(OpenCodeError::DataDirUnreadable);
    }
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (utf8::is_valid(name) && name.size() >= 11 && name.starts_with("opencode") &&
            name.ends_with(".db")) {
            candidates.push_back(locations.data_dir / name);
        }
    }
    if (ec) {
        return std::unexpected(OpenCodeError::DataDirUnreadable);
    }
    std::sort(candidates.begin(), candidates.end());

    // One candidate per canonical file: the first that is not a link (a link is never read).
    std::vector<std::string> keys;
    std::unordered_map<std::string, std::size_t> chosen;  // key -> position in `candidates`
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        auto key = canonical_key(candidates[i]);
        auto [found, inserted] = chosen.try_emplace(key, i);
        if (!inserted && is_link(candidates[found->second]) && !is_link(candidates[i])) {
            found->second = i;
        }
    }
    std::vector<bool> keep(candidates.size(), false);
    for (const auto& [key, index] : chosen) {
        keep[index] = true;
    }
    std::vector<fs::path> listed;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (keep[i]) {
            listed.push_back(std::move(candidates[i]));
        }
    }
    return listed;
}

Result<Connection> open_database_readonly(const fs::path& path) {
    Connection::OpenOptions options;
    options.busy_timeout_ms = kBusyTimeoutMs;
    return Connection::open_read_only(path.string(), options);
}

Result<bool> sqlite_table_exists(Connection& connection, std::string_view table) {
    auto statement = connection.prepare(
        "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1)");
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    if (auto r = statement->bind_text(1, table); !r) {
        return std::unexpected(std::move(r.error()));
    }
    return first_row_true(*statement);
}

Result<std::set<std::string>> sqlite_table_columns(Connection& connection, OpenCodeTable table) {
    std::set<std::string> columns;
    auto exists = sqlite_table_exists(connection, table_name(table));
    if (!exists) {
        return std::unexpected(std::move(exists.error()));
    }
    if (!*exists) {
        return columns;
    }
    auto statement = connection.prepare(fmt::format("PRAGMA table_info({})", table_name(table)));
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    while (true) {
        auto more = statement->step();
        if (!more) {
            return std::unexpected(std::move(more.error()));
        }
        if (!*more) {
            return columns;
        }
        if (auto name = column_as_text(*statement, 1)) {
            columns.insert(std::move(*name));
        }
    }
}

std::optional<OpenCodeSchema> probe_opencode_schema(Connection& connection) {
    auto message = sqlite_table_columns(connection, OpenCodeTable::message);
    if (!message || !message->contains("id") || !message->contains("session_id") ||
        !message->contains("data")) {
        return std::nullopt;
    }
    auto session = sqlite_table_columns(connection, OpenCodeTable::session);
    if (!session) {
        return std::nullopt;
    }
    auto part = sqlite_table_columns(connection, OpenCodeTable::part);
    if (!part) {
        return std::nullopt;
    }
    OpenCodeSchema schema;
    schema.session_join = session->contains("id");
    if (part->contains("message_id") && part->contains("data")) {
        schema.parts = part->contains("time_created") ? OpenCodeSchema::Parts::Timed
                                                      : OpenCodeSchema::Parts::Untimed;
    }
    schema.message_time = message->contains("time_created");
    return schema;
}

Result<bool> opencode_database_has_usage(Connection& connection) {
    auto session_message = sqlite_table_exists(connection, "session_message");
    if (!session_message) {
        return session_message;
    }
    if (*session_message) {
        auto found = exists_query(
            connection, fmt::format("SELECT EXISTS(SELECT 1 FROM session_message m WHERE {})",
                                    kSessionMessageCondition));
        if (!found || *found) {
            return found;
        }
        auto message = sqlite_table_exists(connection, "message");
        if (!message || !*message) {
            return message;
        }
    }
    auto schema = probe_opencode_schema(connection);
    if (!schema) {
        return std::unexpected(row_error("no usable OpenCode message table"));
    }
    const std::string usage_condition =
        schema->parts == OpenCodeSchema::Parts::Unusable
            ? cost_test("m")
            : fmt::format(
                  "({} OR EXISTS(SELECT 1 FROM part p WHERE p.message_id = m.id AND "
                  "json_valid(p.data) AND json_extract(p.data,'$.type') IN "
                  "('step-finish','step_finish') AND {}))",
                  cost_test("m"), cost_test("p"));
    return exists_query(
        connection,
        fmt::format("SELECT EXISTS(SELECT 1 FROM message m{} WHERE json_valid(m.data) AND "
                    "json_extract(m.data,'$.role') = 'assistant' AND {} IN "
                    "('opencode-go','opencode') AND {} LIMIT 1)",
                    schema->session_join ? kSessionJoin : std::string_view{}, kProviderExpression,
                    usage_condition));
}

std::optional<std::int64_t> column_as_epoch(const Statement& statement, int index) {
    switch (statement.column_storage_class(index)) {
        case Statement::StorageClass::integer:
            if (auto value = statement.column_int64(index)) {
                return *value;
            }
            return std::nullopt;
        case Statement::StorageClass::real: {
            auto value = statement.column_double(index);
            if (!value || !std::isfinite(*value)) {
                return std::nullopt;
            }
            if (*value >= 9223372036854775807.0) {
                return std::numeric_limits<std::int64_t>::max();
            }
            if (*value <= -9223372036854775808.0) {
                return std::numeric_limits<std::int64_t>::min();
            }
            return static_cast<std::int64_t>(*value);
        }
        case Statement::StorageClass::text: {
            auto text = statement.column_text_view(index);
            if (!text || text->empty() || !utf8::is_valid(*text)) {
                return std::nullopt;
            }
            std::string_view digits = *text;
            if (digits.front() == '+') {
                digits.remove_prefix(1);
                if (digits.empty() || digits.front() == '-') {
                    return std::nullopt;
                }
            }
            std::int64_t value = 0;
            const auto [end, ec] =
                std::from_chars(digits.data(), digits.data() + digits.size(), value);
            if (ec != std::errc() || end != digits.data() + digits.size()) {
                return std::nullopt;
            }
            return value;
        }
        default:
            return std::nullopt;
    }
}

std::optional<std::string> column_as_text(const Statement& statement, int index) {
    const auto kind = statement.column_storage_class(index);
    if (kind != Statement::StorageClass::text && kind != Statement::StorageClass::blob) {
        return std::nullopt;
    }
    auto bytes = statement.column_bytes_view(index);
    if (!bytes || !utf8::is_valid(*bytes)) {
        return std::nullopt;
    }
    return std::string(*bytes);
}

std::expected<std::optional<OpenCodeLocalUsage>, OpenCodeError> read_opencode_database_usage(
    const std::vector<fs::path>& candidates, Timestamp now, const pricing::PricingSnapshot& catalog,
    const platform::LocalTimeZone& zone) {
    if (candidates.empty()) {
        return std::nullopt;
    }
    const std::int64_t cutoff_ms = now.unix_millis() - kCutoffSeconds * 1000;
    const Cutoff cutoff{cutoff_ms,
                        cutoff_ms >= 0 ? cutoff_ms / 1000 : -((-cutoff_ms + 999) / 1000)};
    Rows rows;
    std::size_t failed = 0;
    std::size_t read = 0;
    for (const auto& candidate : candidates) {
        switch (read_candidate(candidate, cutoff, catalog, rows)) {
            case CandidateOutcome::failed:
                ++failed;
                break;
            case CandidateOutcome::read:
                ++read;
                break;
            case CandidateOutcome::skipped:
                break;
        }
    }
    if (read == 0) {
        if (failed > 0) {
            return std::unexpected(OpenCodeError::LocalUnavailable);
        }
        return std::nullopt;
    }

    Rows merged;
    std::unordered_map<std::string, std::size_t> by_key;
    for (auto& row : rows) {
        auto [it, inserted] = by_key.try_emplace(merge_key(row), merged.size());
        if (inserted) {
            merged.push_back(std::move(row));
        } else if (better_row(row, merged[it->second])) {
            merged[it->second] = std::move(row);
        }
    }
    std::stable_sort(merged.begin(), merged.end(), [](const auto& a, const auto& b) {
        if (a.time != b.time) {
            return a.time < b.time;
        }
        if (a.session_id != b.session_id) {
            return a.session_id < b.session_id;
        }
        return a.message_id < b.message_id;
    });

    OpenCodeLocalUsage local;
    if (failed > 0) {
        log::log_warn(kTarget, "{} local database(s) could not be read; usable sources remain",
                      failed);
        local.warnings.emplace_back(
            "Some OpenCode databases could not be read; available local usage is shown.");
    }

    using namespace std::chrono;
    const usage::CalendarDate today = usage::local_calendar_date(zone, now);
    const usage::CalendarDate first_day{sys_days(today) - days(30)};
    // Rows this far back cannot fall into the window; their local date is never computed.
    const Timestamp earliest{now.seconds - 32 * 86'400, 0};
    usage::UsageAccumulator accumulator;
    for (const auto& row : merged) {
        if (row.time > now || row.time < earliest) {
            continue;
        }
        const usage::CalendarDate day = usage::local_calendar_date(zone, row.time);
        if (day < first_day) {
            continue;
        }
        if (row.cost) {
            usage::add_usage_to_day_bucket(accumulator, day, row.total_tokens, *row.cost, row.model,
                                           std::nullopt, row.estimated);
            if (row.unpriced) {
                usage::note_unpriced_model_for_day(accumulator, day, row.model);
            }
        } else if (row.unpriced || row.total_tokens > 0) {
            usage::note_unpriced_model_for_day(accumulator, day, row.model);
        }
    }
    local.history = usage::build_usage_history(accumulator, now, zone, kOpenCodeSourceNote);
    return local;
}

}  // namespace tallyfern::providers::opencode
