#include "usage/pi_usage.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "model/number_text.hpp"
#include "model/text.hpp"
#include "usage/json_cursor.hpp"
#include "usage/log_reader.hpp"
#include "usage/log_timestamp.hpp"
#include "usage/text.hpp"

namespace tallyfern::usage {

namespace {

constexpr double kTwoTo64 = 18446744073709551616.0;

std::optional<std::uint64_t> count_from_double(double v) {
    if (!std::isfinite(v) || v < 0 || v > kTwoTo64) {
        return std::nullopt;
    }
    if (v >= kTwoTo64) {
        return UINT64_MAX;
    }
    return static_cast<std::uint64_t>(v);
}

std::optional<double> amount_from_text(std::string_view text) {
    const auto v = json::parse_float_text(trim_unicode(text));
    if (!v || !std::isfinite(*v)) {
        return std::nullopt;
    }
    return v;
}

std::optional<double> amount_from_number(std::string_view number) {
    const double v = json::decimal_to_f64(number);
    return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

// A number too large for a double makes the whole line unreadable, as for any JSON reader.
bool number_fits(JsonCursor& c, std::string_view number) {
    return std::isfinite(json::decimal_to_f64(number)) || c.fail("number out of range");
}

// Reads a number or a numeric text through the given conversions; any other value is read over
// and gives none.
template <class T, class FromText, class FromNumber>
bool read_numeric(JsonCursor& c, std::optional<T>& out, FromText&& from_text,
                  FromNumber&& from_number) {
    const char k = c.peek();
    if (k == '"') {
        std::string_view s;
        if (!c.read_string_view(s)) {
            return false;
        }
        out = from_text(s);
        return true;
    }
    if (k == '-' || (k >= '0' && k <= '9')) {
        std::string_view num;
        bool integral = false;
        if (!c.read_number_text(num, integral) || !number_fits(c, num)) {
            return false;
        }
        out = from_number(num, integral);
        return true;
    }
    out.reset();
    return c.skip_value();
}

// Reads a value as a count (number or numeric text); anything else is read over and missing.
bool read_count(JsonCursor& c, std::optional<std::uint64_t>& out) {
    return read_numeric(c, out, pi_count_from_text, pi_count_from_number);
}

bool read_amount(JsonCursor& c, std::optional<double>& out) {
    return read_numeric(c, out, amount_from_text,
                        [](std::string_view number, bool) { return amount_from_number(number); });
}

// A text value, or nothing (after reading over it) when the value is not a text.
bool read_text(JsonCursor& c, std::optional<std::string>& out) {
    if (c.peek() == '"') {
        std::string s;
        if (!c.read_string(s)) {
            return false;
        }
        out = std::move(s);
        return true;
    }
    out.reset();
    return c.skip_value();
}

template <class OnMember>
bool read_members(JsonCursor& c, OnMember&& on_member) {
    return for_each_member(c, "a map", on_member);
}

struct UsageFields {
    std::optional<std::uint64_t> input, output, cache_read, cache_write, cache_write_1h, total;
    std::optional<double> cost_total;
};

struct MessageFields {
    std::optional<std::string> role;
    std::optional<std::string> provider;
    std::optional<std::string> model;
    std::optional<UsageFields> usage;  // set when the latest `usage` is an object
};

bool read_usage(JsonCursor& c, UsageFields& u) {
    return read_members(c, [&](std::string_view key) {
        if (key == "input") {
            return read_count(c, u.input);
        }
        if (key == "output") {
            return read_count(c, u.output);
        }
        if (key == "cacheRead") {
            return read_count(c, u.cache_read);
        }
        if (key == "cacheWrite") {
            return read_count(c, u.cache_write);
        }
        if (key == "cacheWrite1h") {
            return read_count(c, u.cache_write_1h);
        }
        if (key == "totalTokens") {
            return read_count(c, u.total);
        }
        if (key == "cost") {
            u.cost_total.reset();
            if (c.peek() != '{') {
                return c.skip_value();
            }
            return read_members(c, [&](std::string_view cost_key) {
                if (cost_key == "total") {
                    return read_amount(c, u.cost_total);
                }
                return c.skip_value();
            });
        }
        return c.skip_value();
    });
}

bool read_message(JsonCursor& c, MessageFields& m) {
    return read_members(c, [&](std::string_view key) {
        if (key == "role") {
            return read_text(c, m.role);
        }
        if (key == "provider") {
            return read_text(c, m.provider);
        }
        if (key == "model") {
            return read_text(c, m.model);
        }
        if (key == "usage") {
            if (c.peek() != '{') {
                m.usage.reset();
                return c.skip_value();
            }
            m.usage.emplace();
            return read_usage(c, *m.usage);
        }
        return c.skip_value();
    });
}

constexpr std::string_view kUsageKey = "\"usage\"";

void parse_pi_line(std::string_view line, std::vector<PiUsageEvent>& events) {
    if (auto event = parse_pi_usage_event(line)) {
        events.push_back(std::move(*event));
    }
}

// The Pi parse step: each line holding the usage key, read in pieces.
auto pi_line_step() {
    return LineStep{kUsageKey, parse_pi_line};
}

}  // namespace

std::optional<std::string_view> provider_id_from_pi_provider(std::string_view name) {
    if (name == "anthropic" || name == "claude-agent-sdk") {
        return "claude";
    }
    if (name == "openai-codex") {
        return "codex";
    }
    if (name == "github-copilot") {
        return "copilot";
    }
    if (name == "zai" || name == "zhipu") {
        return "zai";
    }
    if (name == "cursor") {
        return "cursor";
    }
    if (name == "google-antigravity") {
        return "antigravity";
    }
    return std::nullopt;
}

std::optional<std::uint64_t> pi_count_from_number(std::string_view number, bool integral) {
    if (integral && number.front() != '-') {
        std::uint64_t v = 0;
        const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), v);
        if (ec == std::errc() && ptr == number.data() + number.size()) {
            return v;
        }
    }
    return count_from_double(json::decimal_to_f64(number));
}

std::optional<std::uint64_t> pi_count_from_text(std::string_view text) {
    const auto v = json::parse_float_text(trim_unicode(text));
    if (!v) {
        return std::nullopt;
    }
    return count_from_double(*v);
}

std::string_view json_line_without_bom(std::string_view line) {
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    return line.starts_with(kBom) ? line.substr(kBom.size()) : line;
}

bool read_json_number_in_range(JsonCursor& c, std::string_view& number, bool& integral) {
    return c.read_number_text(number, integral) && number_fits(c, number);
}

std::optional<PiUsageEvent> parse_pi_usage_event(std::string_view line) {
    JsonCursor c(line);
    bool type_is_message = false;
    std::optional<std::string> timestamp_text;
    std::optional<std::string> id;
    std::optional<MessageFields> message;  // set when the latest `message` is an object
    const bool read = read_members(c, [&](std::string_view key) {
        if (key == "type") {
            std::optional<std::string> type;
            if (!read_text(c, type)) {
                return false;
            }
            type_is_message = type == "message";
            return true;
        }
        if (key == "timestamp") {
            return read_text(c, timestamp_text);
        }
        if (key == "id") {
            return read_text(c, id);
        }
        if (key == "message") {
            if (c.peek() != '{') {
                message.reset();
                return c.skip_value();
            }
            message.emplace();
            return read_message(c, *message);
        }
        return c.skip_value();
    });
    if (!read || !c.finish() || !type_is_message || !timestamp_text || !message) {
        return std::nullopt;
    }
    const auto timestamp = parse_log_timestamp(*timestamp_text);
    if (!timestamp || message->role != "assistant" || !message->provider || !message->usage) {
        return std::nullopt;
    }
    const auto card_id = provider_id_from_pi_provider(*message->provider);
    if (!card_id) {
        return std::nullopt;
    }
    const UsageFields& u = *message->usage;
    PiUsageEvent event;
    event.id = std::move(id);
    event.timestamp = *timestamp;
    event.card_id = std::string(*card_id);
    if (message->model) {
        event.model = std::string(trim_unicode(*message->model));
    }
    event.carried_cost = u.cost_total;
    const std::uint64_t write_1h = u.cache_write_1h.value_or(0);
    event.tokens.cache_write_1h = write_1h;
    event.tokens.cache_write_5m =
        u.cache_write && *u.cache_write >= write_1h ? *u.cache_write - write_1h : 0;
    event.tokens.input = u.input.value_or(0);
    event.tokens.cache_read = u.cache_read.value_or(0);
    event.tokens.output = u.output.value_or(0);
    event.reported_total_tokens = u.total.value_or(0);
    return event;
}

std::vector<PiUsageEvent> collect_pi_usage_events(std::string_view text) {
    std::vector<PiUsageEvent> events;
    for_each_line_containing(text, kUsageKey,
                             [&](std::string_view line) { parse_pi_line(line, events); });
    return events;
}

std::optional<std::string> env_var_non_empty(const platform::Environment& env,
                                             std::string_view name) {
    const auto value = env.get(name);
    if (!value || !is_valid_utf8(*value)) {
        return std::nullopt;
    }
    const std::string_view trimmed = trim_unicode(*value);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return std::string(trimmed);
}

std::filesystem::path pi_session_root(const platform::Environment& env) {
    std::filesystem::path home;
    if (auto h = env.get("HOME"); h && !h->empty()) {
        home = *h;
    } else if (auto u = env.get("USERPROFILE"); u && !u->empty()) {
        home = *u;
    }
    const auto expand = [&](const std::string& value) -> std::filesystem::path {
        if (value == "~") {
            return home;
        }
        if (value.size() >= 2 && value[0] == '~' && (value[1] == '/' || value[1] == '\\')) {
            return home / value.substr(2);
        }
        return value;
    };
    std::filesystem::path root;
    if (auto dir = env_var_non_empty(env, "PI_CODING_AGENT_SESSION_DIR")) {
        root = expand(*dir);
    } else if (auto agent = env_var_non_empty(env, "PI_CODING_AGENT_DIR")) {
        root = expand(*agent) / "sessions";
    } else {
        root = home / ".pi" / "agent" / "sessions";
    }
    std::error_code ec;
    auto absolute = std::filesystem::absolute(root, ec);
    return ec ? root : absolute;
}

std::vector<std::filesystem::path> list_pi_session_files(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    std::vector<fs::path> pending{root};
    while (!pending.empty()) {
        const fs::path dir = std::move(pending.back());
        pending.pop_back();
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            std::error_code type_ec;
            const fs::file_status status = it->symlink_status(type_ec);
            if (type_ec) {
                continue;
            }
            if (fs::is_directory(status)) {
                pending.push_back(it->path());
            } else if (fs::is_regular_file(status) && it->path().extension() == ".jsonl") {
                files.push_back(it->path());
            }
        }
    }
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    return files;
}

ScanResult<PiUsageEvent> scan_usage_logs_pi(LogCacheRows& rows, const std::filesystem::path& path) {
    return scan_usage_logs<PiUsageEvent>(rows, kPiSourceId, path, kPiSchemaVersion, pi_line_step());
}

PassScanResult<PiUsageEvent> scan_usage_logs_pi(LogScanPass& pass,
                                                const std::filesystem::path& path) {
    return pass.scan<PiUsageEvent>(kPiSourceId, path, kPiSchemaVersion, pi_line_step());
}

std::expected<std::vector<SharedEvents<PiUsageEvent>>, LogScanError> scan_pi_session_files(
    LogCacheRows& rows, const std::vector<std::filesystem::path>& files) {
    std::vector<SharedEvents<PiUsageEvent>> found;
    found.reserve(files.size());
    LogScanPass pass(rows);
    for (const auto& file : files) {
        auto scanned = scan_usage_logs_pi(pass, file);
        if (!scanned) {
            return std::unexpected(std::move(scanned.error()));
        }
        if (*scanned) {
            found.push_back(std::move(*scanned));
        }
    }
    if (auto finished = pass.finish(kPiSourceId, files); !finished) {
        return std::unexpected(std::move(finished.error()));
    }
    return found;
}

std::expected<bool, LogScanError> scan_pi_agent_sessions(const PiScanContext& context,
                                                         Timestamp now,
                                                         std::string_view provider_id,
                                                         UsageAccumulator& accumulator) {
    const auto files = list_pi_session_files(pi_session_root(context.env));
    auto scanned = scan_pi_session_files(context.rows, files);
    if (!scanned) {
        return std::unexpected(std::move(scanned.error()));
    }

    using std::chrono::days;
    using std::chrono::sys_days;
    const CalendarDate cutoff =
        CalendarDate(sys_days(local_calendar_date(context.zone, now)) - days(30));
    std::unordered_set<std::string> seen_ids;
    bool touched = false;
    const auto add = [&](const PiUsageEvent& event) {
        if (event.id && !seen_ids.insert(*event.id).second) {
            return;
        }
        if (event.card_id != provider_id || event.timestamp > now) {
            return;
        }
        const CalendarDate day = local_calendar_date(context.zone, event.timestamp);
        if (day < cutoff) {
            return;
        }
        const std::string_view model = trim_unicode(event.model);
        const bool carried = event.carried_cost && *event.carried_cost > 0;
        if (model.empty()) {
            if (carried) {
                add_usage_to_day_bucket(accumulator, day, event.reported_total_tokens,
                                        *event.carried_cost, kUnattributedModel, std::nullopt,
                                        false);
                touched = true;
            }
            return;
        }
        if (carried) {
            add_usage_to_day_bucket(accumulator, day, event.reported_total_tokens,
                                    *event.carried_cost, model, std::nullopt, false);
            touched = true;
            return;
        }
        PricedTokens tokens;
        tokens.input = event.tokens.input;
        tokens.cache_write_5m = event.tokens.cache_write_5m;
        tokens.cache_write_1h = event.tokens.cache_write_1h;
        tokens.cache_read = event.tokens.cache_read;
        tokens.output = event.tokens.output;
        tokens.fast = false;
        if (const auto cost = context.pricer.estimate_token_cost(model, tokens, true)) {
            add_usage_to_day_bucket(accumulator, day, event.reported_total_tokens, *cost, model,
                                    std::nullopt, true);
            touched = true;
        } else if (event.reported_total_tokens > 0) {
            note_unpriced_model_for_day(accumulator, day, model);
            touched = true;
        }
    };
    // The events of all files, in file order.
    for (const auto& file_events : *scanned) {
        for (const PiUsageEvent& event : *file_events) {
            add(event);
        }
    }
    return touched;
}

std::expected<bool, LogScanError> scan_pi_agent_sessions(storage::Storage& storage, Timestamp now,
                                                         const pricing::PricingSnapshot& pricing,
                                                         std::string_view provider_id,
                                                         UsageAccumulator& accumulator,
                                                         const platform::Environment& env,
                                                         const platform::LocalTimeZone& zone) {
    DatabaseLogCacheRows rows(storage);
    SnapshotUsagePricer pricer(pricing);
    return scan_pi_agent_sessions(PiScanContext{rows, env, zone, pricer}, now, provider_id,
                                  accumulator);
}

}  // namespace tallyfern::usage
